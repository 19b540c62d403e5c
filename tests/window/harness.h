// What both views' test harnesses share: a download folder made current with the window over
// it, whose message boxes and end of the program are recorded, not done; and the files of a cf6
// download.
#pragma once

#include <memory>
#include <utility>

#include "support/download.h"
#include "window/form.h"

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

    InFolder here;
    std::unique_ptr<View> view;
    std::unique_ptr<window::Form> form;
    Messages messages;
    int quits = 0;
};

// A cf6 file with both its companions, as downloaded.
inline const Files rally = {
    {"rally.cf6", "C:\\Zorvan\\zorvan.exe\r\nC:\\Carts\\rally.bin\r\nthird\r\n"},
    {"rally.bkg", "bkg"},
    {"rally.bk6", "bk6"},
};

}  // namespace cfq::test
