#!/usr/bin/env python3
"""Draws the nine 16 x 16 tray images as .ico files (32-bit colour with
alpha) into platform/win32/icones/. Run once after changing a drawing; the
files are kept in the repository.
  0 enabled (green disc with a check), 1 disabled (red disc with a bar),
  2-7 unused (grey discs), 8 status (blue page with lines)."""
import os
import struct

N = 16


def disco(cor, marca=None):
    img = [[(0, 0, 0, 0)] * N for _ in range(N)]
    for y in range(N):
        for x in range(N):
            dx, dy = x - 7.5, y - 7.5
            d = (dx * dx + dy * dy) ** 0.5
            if d <= 7.2:
                borda = d > 6.0
                r, g, b = cor
                if borda:
                    r, g, b = r // 2, g // 2, b // 2
                img[y][x] = (r, g, b, 255)
    if marca == "check":
        for x, y in [(4, 8), (5, 9), (6, 10), (7, 9), (8, 8), (9, 7), (10, 6), (11, 5)]:
            img[y][x] = img[y - 1][x] = (255, 255, 255, 255)
    if marca == "barra":
        for x in range(4, 12):
            img[7][x] = img[8][x] = (255, 255, 255, 255)
    return img


def pagina():
    img = [[(0, 0, 0, 0)] * N for _ in range(N)]
    for y in range(1, 15):
        for x in range(3, 13):
            borda = x in (3, 12) or y in (1, 14)
            img[y][x] = (30, 60, 160, 255) if borda else (235, 240, 255, 255)
    for y in (4, 7, 10):
        for x in range(5, 11):
            img[y][x] = (30, 90, 200, 255)
    return img


def ico(img):
    linhas = b""
    for y in range(N - 1, -1, -1):  # bottom-up
        for x in range(N):
            r, g, b, a = img[y][x]
            linhas += bytes((b, g, r, a))
    mascara = b"\0" * (4 * N)  # AND mask: rows of 32 bits, all drawn through alpha
    dib = struct.pack("<IiiHHIIiiII", 40, N, 2 * N, 1, 32, 0, len(linhas) + len(mascara), 0, 0, 0, 0)
    dados = dib + linhas + mascara
    cabecalho = struct.pack("<HHH", 0, 1, 1)
    entrada = struct.pack("<BBBBHHII", N, N, 0, 0, 1, 32, len(dados), 6 + 16)
    return cabecalho + entrada + dados


destino = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "platform", "win32", "icones")
imagens = [disco((40, 170, 60), "check"), disco((200, 40, 40), "barra")]
imagens += [disco((150, 150, 150)) for _ in range(6)]
imagens.append(pagina())
for i, img in enumerate(imagens):
    with open(os.path.join(destino, "imlIcones%d.ico" % i), "wb") as f:
        f.write(ico(img))
