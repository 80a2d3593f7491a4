/*
 * Holds each icon as SVG text and turns it into a pixmap of the wanted size and colour. pixmap()
 * takes the text from svg(), writes the colour into it, and lets librsvg draw through cairo
 * straight into the memory of a QImage. Nothing is cached, so each call parses and draws again.
 */
#include "Velvane/ui/SvgIcons.hpp"

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <QImage>
#include <QString>

#include <string>

namespace velvane {

// The strings are literals with static storage, so callers need not free or copy them. The switch
// has no default, which lets a compiler warn when an enumerator lacks a drawing.
const char* SvgIcons::svg(Icon icon) {
    switch (icon) {
        case Icon::phone:
            return R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 32 32">
<rect x="9" y="2" width="14" height="28" rx="3" fill="none" stroke="currentColor" stroke-width="2.2"/>
<rect x="13" y="5" width="6" height="1.8" rx="0.9" fill="currentColor"/></svg>)";
        case Icon::phoneConnected:
            return R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 32 32">
<rect x="11" y="3" width="10" height="26" rx="2.5" fill="none" stroke="currentColor" stroke-width="2"/>
<path d="M7 10 a9 9 0 0 0 0 12 M4 7 a13 13 0 0 0 0 18 M25 10 a9 9 0 0 1 0 12 M28 7 a13 13 0 0 1 0 18"
 fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round"/></svg>)";
        case Icon::warning:
            // The mark inside is fixed white and does not follow the requested colour, so a white
            // icon would show no mark; the update arrow works the same way.
            return R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 32 32">
<path d="M16 3 L30 28 H2 Z" fill="currentColor" stroke="currentColor" stroke-width="2" stroke-linejoin="round"/>
<rect x="14.8" y="11" width="2.4" height="9" rx="1.2" fill="#fff"/><circle cx="16" cy="23.5" r="1.5" fill="#fff"/></svg>)";
        case Icon::update:
            return R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 32 32">
<circle cx="16" cy="16" r="14" fill="currentColor"/>
<path d="M16 8 V22 M10 16 L16 22 L22 16" fill="none" stroke="#fff" stroke-width="2.6" stroke-linecap="round"
 stroke-linejoin="round"/></svg>)";
        case Icon::globe:
            return R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 32 32">
<g fill="none" stroke="currentColor" stroke-width="2"><circle cx="16" cy="16" r="13"/>
<ellipse cx="16" cy="16" rx="5.5" ry="13"/><path d="M3 16 H29 M5.5 9 H26.5 M5.5 23 H26.5"/></g></svg>)";
        case Icon::cloudWarning:
            return R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 32 32">
<path d="M9 26 H24 a6 6 0 0 0 0.8 -11.95 A8.5 8.5 0 0 0 8.4 12.6 A6.7 6.7 0 0 0 9 26 Z" fill="none"
 stroke="currentColor" stroke-width="2" stroke-linejoin="round"/>
<rect x="14.9" y="12" width="2.2" height="7.5" rx="1.1" fill="currentColor"/>
<circle cx="16" cy="22.3" r="1.3" fill="currentColor"/></svg>)";
        case Icon::checkmarkCircleOutline:
            return R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 32 32">
<circle cx="16" cy="16" r="13" fill="none" stroke="currentColor" stroke-width="2"/>
<path d="M10 16.5 L14.2 20.7 L22.5 11.5" fill="none" stroke="currentColor" stroke-width="2.4"
 stroke-linecap="round" stroke-linejoin="round"/></svg>)";
        case Icon::infoCircle:
            return R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 32 32">
<circle cx="16" cy="16" r="13" fill="none" stroke="currentColor" stroke-width="2"/>
<circle cx="16" cy="10.2" r="1.6" fill="currentColor"/>
<path d="M13.5 14.5 H16.3 V22.5 M13.3 22.5 H19" fill="none" stroke="currentColor" stroke-width="2.2"
 stroke-linecap="round" stroke-linejoin="round"/></svg>)";
        case Icon::arrowUpRightSquare:
            return R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 32 32">
<rect x="4" y="4" width="24" height="24" rx="5" fill="none" stroke="currentColor" stroke-width="2.2"/>
<path d="M12 20 L20.5 11.5 M13.5 11.5 H20.5 V18.5" fill="none" stroke="currentColor" stroke-width="2.4"
 stroke-linecap="round" stroke-linejoin="round"/></svg>)";
    }
    // Reached only by a value outside the enumeration.
    return "";
}

QPixmap SvgIcons::pixmap(Icon icon, int size, const QColor& colour) {
    std::string text = svg(icon);
    // QColor::name() gives "#rrggbb" without alpha, so QColor(200, 200, 200) becomes "#c8c8c8" and
    // a translucent colour is drawn opaque.
    const std::string name = colour.name().toStdString();
    // The replacement never contains the search word, so searching again from the same position
    // cannot loop forever. The 12 below is the length of "currentColor" and must change with it.
    for (auto at = text.find("currentColor"); at != std::string::npos; at = text.find("currentColor", at))
        text.replace(at, 12, name);
    GError* error = nullptr;
    RsvgHandle* handle =
        rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(text.data()), text.size(), &error);
    if (!handle) {
        if (error) g_error_free(error);
        return {};
    }
    // Premultiplied ARGB32 has the same pixel layout as CAIRO_FORMAT_ARGB32, so no conversion is
    // needed. The fill matters because a new QImage has undefined content.
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // The surface borrows the image's pixels, so the image must outlive it and keep its buffer;
    // the stride comes from the image so that both agree on where rows begin.
    cairo_surface_t* surface = cairo_image_surface_create_for_data(image.bits(), CAIRO_FORMAT_ARGB32, size, size,
                                                                   static_cast<int>(image.bytesPerLine()));
    cairo_t* cr = cairo_create(surface);
    // The 32-unit view box is scaled to this rectangle: at size 16 a stroke of width 2 comes out
    // one pixel wide.
    RsvgRectangle viewport{0, 0, static_cast<double>(size), static_cast<double>(size)};
    const bool drawn = rsvg_handle_render_document(handle, cr, &viewport, nullptr);
    // Everything is released before the result is checked, so a failed drawing leaks nothing, and
    // cairo is done with the pixels before they are copied into the pixmap.
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    g_object_unref(handle);
    if (!drawn) return {};
    return QPixmap::fromImage(image);
}

} // namespace velvane
