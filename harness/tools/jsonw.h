/* Minimal JSON writing for the test tools: UTF-16 strings out as UTF-8 literals. */
#ifndef JSONW_H
#define JSONW_H

#include <windows.h>
#include <stdio.h>

static void json_put_string(FILE *out, const wchar_t *s)
{
    static char utf8[65536];
    if (WideCharToMultiByte(CP_UTF8, 0, s ? s : L"", -1, utf8, (int)sizeof utf8, NULL, NULL) <= 0) utf8[0] = 0;
    fputc('"', out);
    for (const unsigned char *p = (const unsigned char *)utf8; *p; p++) {
        if (*p == '"' || *p == '\\')
            fprintf(out, "\\%c", *p);
        else if (*p < 0x20)
            fprintf(out, "\\u%04x", *p);
        else
            fputc(*p, out);
    }
    fputc('"', out);
}

#endif
