/* Asks Wine's GDI how it sets lines of text, as the window's labels are set, so the tests
 * can tell a wrongly linked or missing font from a window that draws text wrongly.
 *
 *   textprobe --lines FILE
 *     FILE: UTF-8, one line per text: HEIGHT WEIGHT ITALIC RRGGBB TEXT (tab-separated).
 *     Prints one JSON line per text: the face the font mapper chose, the advance width and
 *     height (GetTextExtentPoint32W) of the text in a "Tahoma" font of that height, weight
 *     and slant, and the first and last pixel columns that drawing it in that colour on
 *     black, transparently, from x = 0 lights up: those with a pixel whose brightest channel
 *     reaches INK_LEVEL (the ink; -1, -1 when nothing is drawn), and which columns between
 *     them have ink ("lit": a '1' or '0' per column).
 *   textprobe --glyphs FACE FILE
 *     Prints one JSON line: whether FACE itself is installed (the mapper chose it), and the
 *     characters of FILE's text (UTF-8) that FACE has no glyph for.
 */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include "jsonw.h"

#define MAX_TEXT 1024
#define PAD 64 /* room left of x = 0 for a glyph that reaches back (italic) */
#define INK_LEVEL 64 /* the tests read a screenshot's ink with the same rule */

static wchar_t *read_utf8_file(const wchar_t *path)
{
    FILE *f = _wfopen(path, L"rb");
    if (!f) return NULL;
    static char bytes[1 << 20];
    size_t n = fread(bytes, 1, sizeof bytes - 1, f);
    fclose(f);
    bytes[n] = 0;
    int len = MultiByteToWideChar(CP_UTF8, 0, bytes, -1, NULL, 0);
    wchar_t *text = calloc((size_t)len + 1, sizeof *text);
    if (text) MultiByteToWideChar(CP_UTF8, 0, bytes, -1, text, len);
    return text;
}

static HFONT tahoma(int height, int weight, int italic)
{
    /* The same request as the window makes for its labels. */
    return CreateFontW(height, 0, 0, 0, weight, italic, 0, 0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, L"Tahoma");
}

static int brightest(DWORD pixel)
{
    int r = (pixel >> 16) & 0xFF, g = (pixel >> 8) & 0xFF, b = pixel & 0xFF;
    return r > g ? (r > b ? r : b) : (g > b ? g : b);
}

/* lit[i] is '1' where column first + i has ink, else '0' */
static void ink_columns(HDC dc, HFONT font, COLORREF colour, const wchar_t *text, int len, SIZE extent,
                        int *first, int *last, char *lit, int litSize)
{
    int width = extent.cx + 2 * PAD, height = extent.cy + 8;
    BITMAPINFO bi = {0};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = width;
    bi.bmiHeader.biHeight = -height;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    DWORD *pixels = NULL;
    HBITMAP bmp = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, (void **)&pixels, NULL, 0);
    *first = *last = -1;
    if (!bmp) return;
    HGDIOBJ oldBmp = SelectObject(dc, bmp);
    HGDIOBJ oldFont = SelectObject(dc, font);
    memset(pixels, 0, (size_t)width * height * 4);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, colour);
    TextOutW(dc, PAD, 0, text, len);
    GdiFlush();
    lit[0] = 0;
    int n = 0;
    for (int x = 0; x < width; x++) {
        int has = 0;
        for (int y = 0; y < height && !has; y++) has = brightest(pixels[y * width + x]) >= INK_LEVEL;
        if (has) {
            if (*first < 0) *first = x - PAD;
            *last = x - PAD;
        }
        if (*first >= 0 && n < litSize - 1) lit[n++] = has ? '1' : '0';
    }
    if (*last >= 0) n = *last - *first + 1 < litSize - 1 ? *last - *first + 1 : litSize - 1;
    lit[n] = 0;
    SelectObject(dc, oldFont);
    SelectObject(dc, oldBmp);
    DeleteObject(bmp);
}

static int measure_lines(const wchar_t *path)
{
    wchar_t *all = read_utf8_file(path);
    if (!all) {
        fwprintf(stderr, L"textprobe: cannot read %ls\n", path);
        return 2;
    }
    HDC dc = CreateCompatibleDC(NULL);
    for (wchar_t *line = wcstok(all, L"\r\n"); line; line = wcstok(NULL, L"\r\n")) {
        int height = 0, weight = 0, italic = 0;
        unsigned colour = 0;
        int used = 0;
        /* No whitespace directive after the colour: it would also skip the U+3000 a text may
           begin with. */
        if (swscanf(line, L"%d\t%d\t%d\t%x%n", &height, &weight, &italic, &colour, &used) != 4 || line[used] != L'\t') {
            fwprintf(stderr, L"textprobe: bad line: %ls\n", line);
            return 2;
        }
        const wchar_t *text = line + used + 1;
        int len = (int)wcslen(text);
        HFONT font = tahoma(height, weight, italic);
        HGDIOBJ old = SelectObject(dc, font);
        SIZE extent = {0, 0};
        GetTextExtentPoint32W(dc, text, len, &extent);
        wchar_t face[LF_FACESIZE] = L"";
        GetTextFaceW(dc, LF_FACESIZE, face);
        SelectObject(dc, old);
        int first, last;
        static char lit[8192];
        COLORREF rgb = RGB((colour >> 16) & 0xFF, (colour >> 8) & 0xFF, colour & 0xFF);
        ink_columns(dc, font, rgb, text, len, extent, &first, &last, lit, (int)sizeof lit);
        DeleteObject(font);
        printf("{\"text\": ");
        json_put_string(stdout, text);
        printf(", \"face\": ");
        json_put_string(stdout, face);
        printf(", \"cx\": %ld, \"cy\": %ld, \"ink\": [%d, %d], \"lit\": \"%s\"}\n", extent.cx, extent.cy, first,
               last, lit);
    }
    DeleteDC(dc);
    free(all);
    return 0;
}

static int missing_glyphs(const wchar_t *face, const wchar_t *path)
{
    wchar_t *text = read_utf8_file(path);
    if (!text) {
        fwprintf(stderr, L"textprobe: cannot read %ls\n", path);
        return 2;
    }
    HDC dc = CreateCompatibleDC(NULL);
    HFONT font = CreateFontW(-16, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                             CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, face);
    HGDIOBJ old = SelectObject(dc, font);
    wchar_t chosen[LF_FACESIZE] = L"";
    GetTextFaceW(dc, LF_FACESIZE, chosen);
    int len = (int)wcslen(text);
    WORD *glyphs = calloc((size_t)len + 1, sizeof *glyphs);
    wchar_t *missing = calloc((size_t)len + 1, sizeof *missing);
    int count = 0;
    if (glyphs && missing && GetGlyphIndicesW(dc, text, len, glyphs, GGI_MARK_NONEXISTING_GLYPHS) != GDI_ERROR) {
        for (int i = 0; i < len; i++)
            if (glyphs[i] == 0xFFFF && text[i] != L'\n' && text[i] != L'\r' && !wcschr(missing, text[i]))
                missing[count++] = text[i];
    }
    printf("{\"face\": ");
    json_put_string(stdout, face);
    printf(", \"installed\": %s, \"missing\": ", _wcsicmp(chosen, face) == 0 ? "true" : "false");
    json_put_string(stdout, missing);
    printf("}\n");
    SelectObject(dc, old);
    DeleteObject(font);
    DeleteDC(dc);
    free(glyphs);
    free(missing);
    free(text);
    return 0;
}

int wmain(int argc, wchar_t **argv)
{
    if (argc == 3 && wcscmp(argv[1], L"--lines") == 0) return measure_lines(argv[2]);
    if (argc == 4 && wcscmp(argv[1], L"--glyphs") == 0) return missing_glyphs(argv[2], argv[3]);
    fwprintf(stderr, L"usage: textprobe --lines FILE | --glyphs FACE FILE\n");
    return 2;
}
