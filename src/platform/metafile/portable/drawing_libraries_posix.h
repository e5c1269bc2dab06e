// The drawing libraries of the metafile player (cairo, fontconfig,
// freetype), loaded when a metafile is first played rather than when the
// program starts: a process that never plays one saves their loading, which
// is a good part of a short run's start. The player calls them as
// draw::name(...), and those calls go through the table.
#pragma once

#include <cairo.h>
#include <cairo-ft.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

namespace px {
namespace detail {

// Every function of theirs that the player calls.
#define PX_DRAWING_FUNCTIONS(X) \
    X(FT_Get_Sfnt_Table) \
    X(FcConfigSubstitute) \
    X(FcDefaultSubstitute) \
    X(FcFini) \
    X(FcFontMatch) \
    X(FcPatternAddBool) \
    X(FcPatternAddInteger) \
    X(FcPatternAddString) \
    X(FcPatternCreate) \
    X(FcPatternDestroy) \
    X(FcPatternGetString) \
    X(cairo_append_path) \
    X(cairo_clip) \
    X(cairo_clip_extents) \
    X(cairo_close_path) \
    X(cairo_copy_path) \
    X(cairo_copy_path_flat) \
    X(cairo_create) \
    X(cairo_curve_to) \
    X(cairo_debug_reset_static_data) \
    X(cairo_destroy) \
    X(cairo_fill) \
    X(cairo_fill_extents) \
    X(cairo_font_extents) \
    X(cairo_font_face_destroy) \
    X(cairo_font_options_create) \
    X(cairo_font_options_destroy) \
    X(cairo_font_options_set_antialias) \
    X(cairo_font_options_set_hint_metrics) \
    X(cairo_ft_font_face_create_for_pattern) \
    X(cairo_ft_scaled_font_lock_face) \
    X(cairo_ft_scaled_font_unlock_face) \
    X(cairo_get_fill_rule) \
    X(cairo_get_scaled_font) \
    X(cairo_glyph_free) \
    X(cairo_image_surface_create) \
    X(cairo_image_surface_create_for_data) \
    X(cairo_image_surface_get_data) \
    X(cairo_image_surface_get_stride) \
    X(cairo_line_to) \
    X(cairo_mask_surface) \
    X(cairo_matrix_init) \
    X(cairo_matrix_init_scale) \
    X(cairo_matrix_init_translate) \
    X(cairo_matrix_invert) \
    X(cairo_move_to) \
    X(cairo_new_path) \
    X(cairo_paint) \
    X(cairo_path_destroy) \
    X(cairo_pattern_create_for_surface) \
    X(cairo_pattern_destroy) \
    X(cairo_pattern_set_extend) \
    X(cairo_pattern_set_filter) \
    X(cairo_pattern_set_matrix) \
    X(cairo_rectangle) \
    X(cairo_region_copy) \
    X(cairo_region_create) \
    X(cairo_region_create_rectangle) \
    X(cairo_region_create_rectangles) \
    X(cairo_region_destroy) \
    X(cairo_region_get_rectangle) \
    X(cairo_region_intersect) \
    X(cairo_region_intersect_rectangle) \
    X(cairo_region_num_rectangles) \
    X(cairo_region_subtract) \
    X(cairo_region_translate) \
    X(cairo_region_union) \
    X(cairo_region_xor) \
    X(cairo_reset_clip) \
    X(cairo_restore) \
    X(cairo_save) \
    X(cairo_scaled_font_extents) \
    X(cairo_scaled_font_glyph_extents) \
    X(cairo_scaled_font_status) \
    X(cairo_scaled_font_text_to_glyphs) \
    X(cairo_set_antialias) \
    X(cairo_set_dash) \
    X(cairo_set_fill_rule) \
    X(cairo_set_font_face) \
    X(cairo_set_font_matrix) \
    X(cairo_set_font_options) \
    X(cairo_set_line_cap) \
    X(cairo_set_line_join) \
    X(cairo_set_line_width) \
    X(cairo_set_miter_limit) \
    X(cairo_set_source) \
    X(cairo_set_source_rgb) \
    X(cairo_show_glyphs) \
    X(cairo_stroke) \
    X(cairo_surface_destroy) \
    X(cairo_surface_flush) \
    X(cairo_surface_mark_dirty) \
    X(cairo_text_extents) \
    X(cairo_translate)

struct DrawingFunctions {
#define PX_DRAWING_POINTER(name) decltype(&::name) name;
    PX_DRAWING_FUNCTIONS(PX_DRAWING_POINTER)
#undef PX_DRAWING_POINTER
};

// The table, the libraries loaded at the first call; fails (a Failure)
// when they cannot be loaded or lack a function.
const DrawingFunctions& DrawingLibraries();

}  // namespace detail

// The player's calls, draw::cairo_fill(cr) and so on: for each function of
// the list a plain function of the same parameters that calls it through the
// table. The libraries' own names are left alone; a call that forgets the
// draw:: names the library's symbol, which nothing links, and the build
// fails.
namespace draw {
#define PX_DRAWING_FORWARD(name) \
    template <class... Args> \
    inline auto name(Args... args) -> decltype(::name(args...)) { \
        return detail::DrawingLibraries().name(args...); \
    }
PX_DRAWING_FUNCTIONS(PX_DRAWING_FORWARD)
#undef PX_DRAWING_FORWARD
}  // namespace draw
}  // namespace px
