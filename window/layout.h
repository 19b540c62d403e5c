// The installer window as data: every element with its kind, place in twips, first text and tab
// index. Each view walks this one table to make its controls.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace cfq::window {

inline constexpr std::string_view ProgramTitle = "CFQ Installer";
inline constexpr std::string_view window_caption = "Zorvan Config File Installer";
// The caption names the config file first, as windows of documents do.
inline std::string caption_for(std::string_view file_name)
{
    if (file_name.empty())
        return std::string(window_caption);
    return std::string(file_name) + " - " + std::string(window_caption);
}
// Text1's first text where paths are POSIX ones; the table's names a Windows path.
inline constexpr std::string_view posix_destination_example = "For example - ~/Zorvan/";

// Twips are 1/1440 inch: 15 to a pixel at 96 dots per inch.
inline constexpr int twips_per_inch = 1440;
inline constexpr int client_width = 4140;
inline constexpr int client_height = 3135;

constexpr int twips_to_pixels(int twips, int dots_per_inch)
{
    return (twips * dots_per_inch + twips_per_inch / 2) / twips_per_inch;
}

// The table is made for the dialog font 8 pt MS Shell Dlg at 96 DPI, whose base units (the
// average width of a letter, (width of "A".."Z" "a".."z" / 26 + 1) / 2, and the font's height)
// are 6 and 13 pixels. Under Wine its stand-in, Liberation Sans, measured 6 and 12.
inline constexpr int reference_unit_width = 6;
inline constexpr int reference_unit_height = 13;
inline constexpr int reference_dpi = 96;

// Twips as pixels for a dialog font of the given base unit (in pixels at dots_per_inch), scaled as
// dialog units are, so that a larger font grows the window alike; a font no larger than the
// reference keeps the table's own size.
constexpr int font_scaled_pixels(int twips, int dots_per_inch, int unit, int reference_unit)
{
    const long long per_inch = std::max(static_cast<long long>(dots_per_inch) * reference_unit,
                                        static_cast<long long>(reference_dpi) * unit);
    const long long per_twip = static_cast<long long>(twips_per_inch) * reference_unit;
    return static_cast<int>((twips * per_inch + per_twip / 2) / per_twip);
}
static_assert(font_scaled_pixels(4140, 96, reference_unit_width, reference_unit_width) ==
              twips_to_pixels(4140, 96));
static_assert(font_scaled_pixels(3135, 144, 12, reference_unit_height) ==
              twips_to_pixels(3135, 144));

enum class ElementId : std::size_t {
    Image1,
    Label1_0,
    Label2,
    Label1_1,
    Text1,
    Label1_3,
    Text3,
    Label1_2,
    Text2,
    Command1,
    File1,
};
inline constexpr std::size_t element_count = 11;

enum class ElementKind { picture, label, text_field, push_button, file_list };

struct Font {
    std::string_view family;
    double points;
    bool bold;
    bool italic;
};

struct Element {
    ElementId id;
    std::string_view name;  // the element's name, also the control's object name
    ElementKind kind;
    int left, top, width, height;  // twips, within the client area
    std::string_view text;         // at creation; "&" marks the access key of a button
    int tab_index;
    ElementId caption;           // the label naming this element, or the element itself
    const Font* font = nullptr;  // nullptr: the dialog font
    bool visible = true;
};

inline constexpr Font file_name_font{"Arial", 9.75, true, true};

inline constexpr std::array<Element, element_count> elements{{
    {ElementId::Image1, "Image1", ElementKind::picture, 30, 90, 480, 480, "", -1,
     ElementId::Image1},
    {ElementId::Label1_0, "Label1(0)", ElementKind::label, 660, 90, 3375, 225, "Program Name:", 1,
     ElementId::Label1_0},
    {ElementId::Label2, "Label2", ElementKind::label, 660, 330, 3375, 225, "", 2,
     ElementId::Label1_0, &file_name_font},
    {ElementId::Label1_1, "Label1(1)", ElementKind::label, 90, 630, 2805, 225,
     "Zorvan Location:", 3, ElementId::Label1_1},
    {ElementId::Text1, "Text1", ElementKind::text_field, 90, 840, 3915, 315,
     "For example - C:\\Program Files\\Zorvan\\", 0, ElementId::Label1_1},
    {ElementId::Label1_3, "Label1(3)", ElementKind::label, 90, 1230, 2805, 225,
     "Program Location:", 5, ElementId::Label1_3},
    {ElementId::Text3, "Text3", ElementKind::text_field, 90, 1440, 3915, 315, "", 4,
     ElementId::Label1_3},
    {ElementId::Label1_2, "Label1(2)", ElementKind::label, 90, 1830, 2805, 225,
     "Cartridge Location:", 7, ElementId::Label1_2},
    {ElementId::Text2, "Text2", ElementKind::text_field, 90, 2040, 3915, 315, "", 6,
     ElementId::Label1_2},
    {ElementId::Command1, "Command1", ElementKind::push_button, 90, 2460, 3945, 585, "&Install", 8,
     ElementId::Command1},
    {ElementId::File1, "File1", ElementKind::file_list, 3540, 600, 375, 255, "*.cfq;*.cf5;*.cf6", 9,
     ElementId::File1, nullptr, false},
}};

constexpr const Element& element(ElementId id) { return elements[static_cast<std::size_t>(id)]; }

// Tab follows the screen: the fields and the button take the focus from the top down, so that
// what is typed after a Tab goes into the field seen next.
static_assert(
    [] {
        const Element* last = nullptr;
        for (int index = 0; index < static_cast<int>(element_count); ++index)
            for (const auto& e : elements)
                if (e.tab_index == index && e.visible &&
                    (e.kind == ElementKind::text_field || e.kind == ElementKind::push_button)) {
                    if (last != nullptr && last->top >= e.top)
                        return false;
                    last = &e;
                }
        return true;
    }(),
    "the focus order follows the layout from the top down");

// True where `id` is the caption that names some other element.
constexpr bool names_another(ElementId id)
{
    for (const auto& e : elements)
        if (e.caption == id && e.id != id)
            return true;
    return false;
}

// The elements by tab index, each one's caption made just before it: the order for a view where
// the order controls are made in is the focus order and a field is named after the label made
// just before it (Win32).
constexpr std::array<ElementId, element_count> creation_order()
{
    std::array<const Element*, element_count> by_tab{};
    for (std::size_t i = 0; i < element_count; ++i) {
        std::size_t k = i;
        for (; k > 0 && by_tab[k - 1]->tab_index > elements[i].tab_index; --k)
            by_tab[k] = by_tab[k - 1];
        by_tab[k] = &elements[i];
    }
    std::array<ElementId, element_count> order{};
    std::array<bool, element_count> made{};
    std::size_t count = 0;
    const auto make = [&](ElementId id) {
        if (!made[static_cast<std::size_t>(id)]) {
            made[static_cast<std::size_t>(id)] = true;
            order[count++] = id;
        }
    };
    for (const Element* e : by_tab) {
        if (!names_another(e->id)) {
            make(e->caption);
            make(e->id);
        }
    }
    return order;
}

static_assert(
    [] {
        std::array<int, element_count> seen{};
        for (const ElementId id : creation_order())
            ++seen[static_cast<std::size_t>(id)];
        for (const int times : seen)
            if (times != 1)
                return false;
        return true;
    }(),
    "every element is made once: no caption is named by another caption");

}  // namespace cfq::window
