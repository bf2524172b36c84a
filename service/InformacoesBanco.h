// One supervised Firebird instance and the databases it reported.
#pragma once
