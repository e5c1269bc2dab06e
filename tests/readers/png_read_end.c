/* A strict PNG reader for the output checks, on the system's libpng: reads
 * the whole file through png_read_end, with every CRC error and every
 * warning fatal, and writes the pixels as a binary PPM (8-bit RGB, palettes
 * expanded) to standard output. Exit status 0 for a file read whole, 1 with
 * libpng's message on standard error otherwise.
 * Usage: png_read_end FILE.png > FILE.ppm */
#include <png.h>
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>

static void fail(png_structp png, png_const_charp message) {
    fprintf(stderr, "libpng error: %s\n", message);
    longjmp(png_jmpbuf(png), 1);
}

static void warn(png_structp png, png_const_charp message) {
    fprintf(stderr, "libpng warning (fatal here): %s\n", message);
    longjmp(png_jmpbuf(png), 1);
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: png_read_end FILE.png\n");
        return 2;
    }
    FILE* f = fopen(argv[1], "rb");
    if (!f) {
        perror(argv[1]);
        return 1;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, NULL, fail, warn);
    png_infop info = png ? png_create_info_struct(png) : NULL;
    png_infop end = png ? png_create_info_struct(png) : NULL;
    unsigned char* pixels = NULL;
    png_bytep* rows = NULL;
    if (!info || !end) return 1;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, &end);
        free(rows);
        free(pixels);
        fclose(f);
        return 1;
    }
    png_set_crc_action(png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
    png_init_io(png, f);
    png_read_info(png, info);
    png_uint_32 width = png_get_image_width(png, info), height = png_get_image_height(png, info);
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_strip_alpha(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    size_t rowBytes = png_get_rowbytes(png, info);
    if (rowBytes != (size_t)width * 3) png_error(png, "unexpected row size after the transformations");
    pixels = malloc(rowBytes * height);
    rows = malloc(sizeof(png_bytep) * height);
    if (!pixels || !rows) png_error(png, "out of memory");
    for (png_uint_32 y = 0; y < height; ++y) rows[y] = pixels + rowBytes * y;
    png_read_image(png, rows);
    png_read_end(png, end);
    if (fgetc(f) != EOF) png_error(png, "bytes follow IEND");
    printf("P6\n%u %u\n255\n", (unsigned)width, (unsigned)height);
    fwrite(pixels, 1, rowBytes * height, stdout);
    png_destroy_read_struct(&png, &info, &end);
    free(rows);
    free(pixels);
    fclose(f);
    return 0;
}
