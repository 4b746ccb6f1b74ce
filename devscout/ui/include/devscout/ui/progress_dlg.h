// The progress window: waits until one device answers again (or gives up) with a moving bar
// and Cancel; the wait itself is core's DeviceWait. doModal() always returns kIdCancel.
#pragma once

#include <QString>
#include <chrono>
#include <memory>

#include "dd/dd.h"
#include "devscout/core/device_wait.h"
#include "pui/dialog.h"

namespace devscout {

class CProgressDlg : public pui::Dialog {
public:
    explicit CProgressDlg(QWidget *parent);
    ~CProgressDlg() override;
    void setDevice(const DdDeviceRecord *record) { m_device = record; }
    // The line shown in the window ("Status: Updating Settings").
    void setStatusText(const QString &text) { m_statusText = text; }

    // The wait's limit and pace (defaults 60 s and 250 ms); tests shorten them, zero restores
    // the default.
    static void setTimingForTesting(std::chrono::milliseconds waitLimit,
                                    std::chrono::milliseconds pace);
    // How the last wait of any progress window ended (for tests and the benchmark).
    static DeviceWait::Outcome lastOutcome();

protected:
    bool onInitDialog() override;
    void onCancel() override;
    void onDestroy() override;
    void paintEvent(QPaintEvent *event) override;
    pui::LResult windowProc(std::uint32_t message, pui::WParam wParam, pui::LParam lParam) override;

    const DdDeviceRecord *m_device = nullptr;
    QString m_statusText;

private:
    void waitEnded(DeviceWait::Outcome outcome);
    void close(DeviceWait::Outcome outcome);

    std::unique_ptr<DeviceWait> m_wait;
    bool m_closing = false;
};

}  // namespace devscout
