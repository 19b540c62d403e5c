// What both views' test harnesses share: a download folder made current with the window over
// it, whose message boxes and end of the program are recorded, not done; the focus order the
// table asks for; and the files of a cf6 download.
#pragma once

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "support/download.h"
#include "window/form.h"
#include "window/layout.h"

namespace cfq::test {

// `View` has show_message and quit to replace; `Messages` holds what show_message was given.
template <typename View, typename Messages> class ViewHarness : public Download {
  public:
    template <typename... ViewArguments>
    ViewHarness(const Files& files, bool real_message_box, ViewArguments&&... view_arguments)
        : Download(files), here(box.root() / "download"),
          view(std::make_unique<View>(std::forward<ViewArguments>(view_arguments)...))
    {
        if (!real_message_box)
            view->show_message = [this](const auto& text) { messages.push_back(text); };
        view->quit = [this] { ++quits; };
        form = std::make_unique<window::Form>(*view, native_file_system());
    }

    // File contents taken to be in code_page, as on a system whose code page it is; before load().
    void use_code_page(unsigned code_page)
    {
        form = std::make_unique<window::Form>(*view, native_file_system(), code_page);
    }

    // The form over fs instead of the real file system; before load().
    void use_file_system(FileSystem& fs) { form = std::make_unique<window::Form>(*view, fs); }

    InFolder here;
    std::unique_ptr<View> view;
    std::unique_ptr<window::Form> form;
    Messages messages;
    int quits = 0;
};

// The elements that take the focus, in the order of the table's tab indices: the order Tab moves
// through in either view.
inline std::vector<window::ElementId> table_focus_order()
{
    std::vector<const window::Element*> focusable;
    for (const auto& e : window::elements)
        if (e.visible && (e.kind == window::ElementKind::text_field ||
                          e.kind == window::ElementKind::push_button))
            focusable.push_back(&e);
    std::sort(focusable.begin(), focusable.end(),
              [](const auto* a, const auto* b) { return a->tab_index < b->tab_index; });
    std::vector<window::ElementId> order;
    for (const auto* e : focusable)
        order.push_back(e->id);
    return order;
}

// A cf6 file with both its companions, as downloaded.
inline const Files rally = {
    {"rally.cf6", "C:\\Zorvan\\zorvan.exe\r\nC:\\Carts\\rally.bin\r\nthird\r\n"},
    {"rally.bkg", "bkg"},
    {"rally.bk6", "bk6"},
};

}  // namespace cfq::test
