/*
 * Builds the table of the 31 system colours once, on the first query. Each index prefers the
 * optional library's colour, then the system callback, then the command-line window colours
 * override. UiLibrary loads lazily and makes one attempt only. ColourTable asks it per index
 * during fill and caches both the colour and where it came from.
 */
#include "ui/model/colours.h"

namespace ui {

uint32_t rgbOf(uint32_t c)
{
    // Swaps the low and high bytes and keeps the middle one, so 0x00112233 becomes 0x00332211 and
    // the top byte is dropped.
    return (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF);
}

uint32_t colorRefOf(uint32_t rgb)
{
    return rgbOf(rgb); // the same swap both ways
}

UiLibrary::UiLibrary(std::vector<std::string> candidates) : m_candidates(std::move(candidates)) {}

void UiLibrary::load()
{
    // m_tried is set before any attempt, so a failed load is not retried.
    if (m_tried)
        return;
    m_tried = true;
    for (const std::string &path : m_candidates) {
        // The first candidate that loads ends the search, even when its exports are not found.
        if (path.empty() || m_library.load(path) != 0)
            continue;
        m_getColour = m_library.function<GetSysColor>("_ui_GetSysColor@4", "ui_GetSysColor");
        m_getBrush = m_library.function<GetSysColorBrush>("_ui_GetSysColorBrush@4", "ui_GetSysColorBrush");
        return;
    }
}

bool UiLibrary::coloursAvailable()
{
    load();
    return m_getColour && m_getBrush;
}

std::optional<uint32_t> UiLibrary::colour(uint32_t index)
{
    // A zero brush makes this index fall back to the system colour.
    if (!coloursAvailable() || m_getBrush(index) == 0)
        return std::nullopt;
    return m_getColour(index) & 0xFFFFFF;
}

ColourTable::ColourTable(SystemColour system, UiLibrary *library, uint32_t background, uint32_t foreground)
    : m_system(std::move(system)), m_library(library), m_background(background), m_foreground(foreground)
{
}

void ColourTable::fill()
{
    m_filled = true;
    for (uint32_t i = 0; i < kSystemColourCount; ++i) {
        // With no library pointer or no library value the system callback is used, or 0 when none
        // is set.
        std::optional<uint32_t> c = m_library ? m_library->colour(i) : std::nullopt;
        m_fromLibrary[i] = c.has_value();
        m_colours[i] = c ? *c : (m_system ? m_system(i) & 0xFFFFFF : 0);
    }
    // "-colorwin=sys" sets both to all ones: the colours above stay.
    if (m_background != kColourOptionSystem) {
        // The foreground is applied only inside the background check, so a foreground option alone
        // leaves the text colour as filled.
        m_colours[kColourWindow] = m_background & 0xFFFFFF;
        m_fromLibrary[kColourWindow] = false;
        if (m_foreground != kColourOptionSystem) {
            m_colours[kColourWindowText] = m_foreground & 0xFFFFFF;
            m_fromLibrary[kColourWindowText] = false;
        }
    }
}

uint32_t ColourTable::colour(uint32_t index)
{
    // Out-of-range indices return 0 without filling the table.
    if (index >= kSystemColourCount)
        return 0;
    if (!m_filled)
        fill();
    return m_colours[index];
}

bool ColourTable::fromLibrary(uint32_t index)
{
    if (index >= kSystemColourCount)
        return false;
    if (!m_filled)
        fill();
    return m_fromLibrary[index];
}

} // namespace ui
