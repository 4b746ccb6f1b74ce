// The desktop's "open" for URLs.
#include "pui/shell.h"
#include "pui/testing.h"

namespace {

// Checks which targets shellOpen accepts and what URL it hands on, with a hook standing in for the
// desktop so that nothing is really opened. The hook stays installed between calls, so the
// previous one is put back last.
TEST(ShellOpen, HandsUrlsToTheDesktopHandler) {
    std::vector<QUrl> opened;
    auto previous = pui::setShellOpenHook([&](const QUrl &url) {
        opened.push_back(url);
        return true;
    });
    struct Case {
        const char *target;
        const char *url;  // nullptr: refused, nothing opened
    } cases[] = {
        {"http://192.168.1.10", "http://192.168.1.10"},
        {"  https://example.com/support  ", "https://example.com/support"},
        {"www.example.com", "http://www.example.com"},
        {"", nullptr},
        {"   ", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.target);
        // Cleared for each case, so an earlier URL cannot hide a missing one.
        opened.clear();
        EXPECT_EQ(pui::shellOpen(c.target), c.url != nullptr);
        if (c.url != nullptr) {
            ASSERT_EQ(opened.size(), 1u);
            EXPECT_EQ(opened.front(), QUrl(c.url));
        } else {
            EXPECT_TRUE(opened.empty());
        }
    }
    // A hook that refuses shows that its result reaches the caller.
    pui::setShellOpenHook([](const QUrl &) { return false; });
    EXPECT_FALSE(pui::shellOpen("http://example.com")) << "the desktop's failure is reported";
    pui::setShellOpenHook(previous);
}

}  // namespace
