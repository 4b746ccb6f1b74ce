// The progress window over core's DeviceWait: the bar moves one step every 500 ms while the
// wait runs; the window closes as soon as the wait ends (the device answered, the limit passed
// and its message was closed, or Cancel).
#include "devscout/ui/progress_dlg.h"

#include <qdrawutil.h>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <atomic>

#include "devscout/ui/templates.h"
#include "pui/messagebox.h"

namespace devscout {

using std::chrono::milliseconds;

namespace {

constexpr DeviceWait::Timing kDefaultTiming{};
constexpr pui::WParam kProgressTimer = 1;
constexpr unsigned kProgressTimerMs = 500;

std::atomic<milliseconds::rep> g_limitMs{kDefaultTiming.limit.count()};
std::atomic<milliseconds::rep> g_paceMs{kDefaultTiming.pace.count()};
std::atomic<int> g_lastOutcome{static_cast<int>(DeviceWait::Outcome::Cancelled)};

}  // namespace

CProgressDlg::CProgressDlg(QWidget *parent)
    : pui::Dialog(taskTemplate(kIddProgress), parent, &taskModule()) {
    // A frame without a caption: no title bar on any desktop. Wayland compositors leave the
    // decoration to the program, and Qt gives every window that is not frameless a title bar
    // there, so the window is frameless and draws its frame itself (paintEvent).
    setWindowFlag(Qt::FramelessWindowHint, true);
}

void CProgressDlg::paintEvent(QPaintEvent *event) {
    pui::Dialog::paintEvent(event);
    QPainter painter(this);
    qDrawWinPanel(&painter, rect(), palette(), false);
}

CProgressDlg::~CProgressDlg() {
    m_wait.reset();
}

void CProgressDlg::setTimingForTesting(milliseconds waitLimit, milliseconds pace) {
    g_limitMs = (waitLimit.count() > 0 ? waitLimit : kDefaultTiming.limit).count();
    g_paceMs = (pace.count() > 0 ? pace : kDefaultTiming.pace).count();
}

DeviceWait::Outcome CProgressDlg::lastOutcome() {
    return static_cast<DeviceWait::Outcome>(g_lastOutcome.load());
}

bool CProgressDlg::onInitDialog() {
    m_closing = false;
    if (auto *status = controlAs<QLabel>(kIdcStatus)) {
        status->setText(m_statusText);
    }
    if (auto *bar = controlAs<QProgressBar>(kIdcProgress)) {
        bar->setRange(0, 100);
        bar->setValue(0);
        bar->setAccessibleName(m_statusText);
    }
    // The window has no caption: screen readers take its name from here.
    setAccessibleName(m_statusText.isEmpty() ? taskString(kIdsProgressName) : m_statusText);
    setTimer(kProgressTimer, kProgressTimerMs);
    if (m_device != nullptr) {
        const DeviceWait::Timing timing{milliseconds(g_limitMs.load()),
                                        milliseconds(g_paceMs.load())};
        m_wait = std::make_unique<DeviceWait>(macOf(*m_device), timing, this,
                                              [this](DeviceWait::Outcome o) { waitEnded(o); });
    }
    return true;
}

pui::LResult CProgressDlg::windowProc(std::uint32_t message, pui::WParam wParam,
                                      pui::LParam lParam) {
    if (message == pui::kWmTimer && wParam == kProgressTimer) {
        if (!m_wait) {
            close(DeviceWait::Outcome::Cancelled);  // no device to wait for
        } else if (!m_closing) {
            if (auto *bar = controlAs<QProgressBar>(kIdcProgress)) {
                bar->setValue(bar->value() + 1 >= 99 ? 0 : bar->value() + 1);
            }
        }
        return 0;
    }
    return pui::Dialog::windowProc(message, wParam, lParam);
}

void CProgressDlg::waitEnded(DeviceWait::Outcome outcome) {
    if (outcome == DeviceWait::Outcome::TimedOut && !m_closing) {
        // The bar goes on moving while the message is up; Cancel is no longer of use.
        if (QWidget *cancel = control(pui::kIdCancel)) {
            cancel->setEnabled(false);
        }
        // Owned by no window, as the wait's own message (the bar goes on behind it).
        pui::messageBox(nullptr, taskString(kIdsRebootFailed), taskString(kIdsAppTitle),
                        pui::kMbOk | pui::kMbIconStop);
    }
    close(outcome);
}

void CProgressDlg::onCancel() {
    if (m_wait) {
        // The query in flight ends within one poll interval; the window does not wait for it.
        m_wait->cancel();
    }
    close(DeviceWait::Outcome::Cancelled);
}

void CProgressDlg::close(DeviceWait::Outcome outcome) {
    if (m_closing) {
        return;
    }
    m_closing = true;
    g_lastOutcome = static_cast<int>(outcome);
    if (QWidget *cancel = control(pui::kIdCancel)) {
        cancel->setEnabled(false);
    }
    killTimer(kProgressTimer);
    endDialog(pui::kIdCancel);
}

void CProgressDlg::onDestroy() {
    // Cancels the query in flight and joins the worker.
    m_wait.reset();
}

}  // namespace devscout
