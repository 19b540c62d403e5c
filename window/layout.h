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
inline constexpr double reference_points = 8;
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
    std::string_view text;         // at creation; "&" marks the access key ("&&" is one "&")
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
     "&Zorvan Location:", 3, ElementId::Label1_1},
    {ElementId::Text1, "Text1", ElementKind::text_field, 90, 840, 3915, 315,
     "For example - C:\\Program Files\\Zorvan\\", 0, ElementId::Label1_1},
    {ElementId::Label1_3, "Label1(3)", ElementKind::label, 90, 1230, 2805, 225,
     "&Program Location:", 5, ElementId::Label1_3},
    {ElementId::Text3, "Text3", ElementKind::text_field, 90, 1440, 3915, 315, "", 4,
     ElementId::Label1_3},
    {ElementId::Label1_2, "Label1(2)", ElementKind::label, 90, 1830, 2805, 225,
     "&Cartridge Location:", 7, ElementId::Label1_2},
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

// The access key that "&" marks in a control's text, in lower case, or 0 where it marks none.
constexpr char access_key(std::string_view text)
{
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != '&')
            continue;
        if (text[i + 1] != '&') {
            const char key = text[i + 1];
            return key >= 'A' && key <= 'Z' ? static_cast<char>(key - 'A' + 'a') : key;
        }
        ++i;  // "&&" draws one "&"
    }
    return 0;
}

// A control's text as drawn and spoken: the "&" that marks its access key taken out, so that a
// label's text can name its field in a message.
inline std::string drawn_text(std::string_view text)
{
    std::string drawn;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '&' && i + 1 < text.size())
            ++i;
        drawn += text[i];
    }
    return drawn;
}

// A label's text as the name of the element it captions: as drawn, without its closing colon.
inline std::string caption_name(const Element& e)
{
    std::string name = drawn_text(element(e.caption).text);
    if (name.ends_with(':'))
        name.pop_back();
    return name;
}

static_assert(
    [] {
        for (const auto& a : elements)
            for (const auto& b : elements)
                if (a.id != b.id && access_key(a.text) != 0 &&
                    access_key(a.text) == access_key(b.text))
                    return false;
        return true;
    }(),
    "no two controls share an access key");

static_assert(
    [] {
        for (const auto& e : elements)
            if (e.kind == ElementKind::text_field && access_key(element(e.caption).text) == 0)
                return false;
        return true;
    }(),
    "every field has an access key in its caption");

// The table lists the elements in reading order, each field just after its caption: the order a
// view makes controls in where that order is what a screen reader reads (Win32), and where a
// field is named after the label made just before it. Hidden elements may stand anywhere.
static_assert(
    [] {
        const Element* last = nullptr;
        for (const auto& e : elements) {
            if (!e.visible)
                continue;
            if (last != nullptr &&
                (last->top > e.top || (last->top == e.top && last->left >= e.left)))
                return false;
            last = &e;
        }
        for (std::size_t i = 0; i < element_count; ++i)
            if (elements[i].kind == ElementKind::text_field &&
                (i == 0 || elements[i - 1].id != elements[i].caption))
                return false;
        return true;
    }(),
    "the table is in reading order, each field just after its caption");

}  // namespace cfq::window
