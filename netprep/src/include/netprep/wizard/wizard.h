// The setup wizard: CNetprepWizard on Qt's QWizard with its five pages, and the sheet
// interface that the unit protocols run against.
#pragma once

#include <QString>
#include <QWizard>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include "netprep/protocol/sheet.h"

namespace pui {
class MessageWindow;
}

namespace netprep {

class CSelectOp;
class CMacAddress;
class CIpAddress;
class CSelectNIC;
class COutput;
class NetprepPage;

// Chooses the firmware file: gets the owner, the dialog title and the filter (Qt form), returns
// the full path or nothing when cancelled. The default is the desktop's file-open dialog for an
// existing file; tests replace it.
using FirmwareFileChooser = std::function<std::optional<QString>(
    QWidget *owner, const QString &title, const QString &filter)>;
FirmwareFileChooser setFirmwareFileChooser(FirmwareFileChooser chooser);
std::optional<QString> chooseFirmwareFile(QWidget *owner, const QString &title,
                                          const QString &filter);

// The operation run as the output page starts it, Finish ends it and Cancel abandons it. Tests
// replace it (each empty function stands for the real one), so that no page flow starts a
// responder on this machine's own network.
struct OperationHooks {
    std::function<void(Sheet &)> run;
    std::function<void(Sheet &)> finish;
    std::function<void(Sheet &)> abandon;
};
OperationHooks setOperationHooksForTesting(OperationHooks hooks);

class CNetprepWizard : public QWizard, public Sheet {
public:
    // captionId: the string of the window caption; selectPage: the page shown first.
    explicit CNetprepWizard(int captionId, QWidget *parent = nullptr, int selectPage = 0);
    ~CNetprepWizard() override;

    // Sheet members (what the pages collected).
    int m_nOperation = OP_ERASE;
    std::array<std::uint8_t, 6> m_unitMac{};
    std::uint32_t m_unitAddress = 0;  // network order; 0 = unknown
    std::uint32_t m_subnetMask = 0;   // network order
    std::uint32_t m_gateway = 0;      // network order
    std::uint32_t m_hostAddress = 0;  // host order
    QString m_strFirmwarePath;
    QString m_strFirmwareFile;

    CSelectOp *selectOpPage() const { return m_selectOp; }
    CMacAddress *macPage() const { return m_mac; }
    CIpAddress *ipPage() const { return m_ip; }
    CSelectNIC *nicPage() const { return m_nic; }  // null with one local address
    COutput *outputPage() const { return m_output; }

    // The progress box of the output page (the Sheet's AppendLog and SetStatusLines below are
    // the same operations for UTF-8 text).
    void AppendLog(const QString &text);
    void AppendLogFormat(const char *format, ...) __attribute__((format(printf, 2, 3)));
    void SetStatusLines(const QString &first, const QString &second, const QString &third);

    // Help for a context number (0x20000 + a page's template id): the IP page while erasing
    // has a topic of its own. Returns the number used; opens the help page when it is there.
    unsigned WinHelp(unsigned context);
    // The current buttons (kWiz* flags).
    unsigned wizardButtons() const { return m_buttons; }
    bool operationStarted() const { return m_runStarted; }
    // True once Finish was pressed on the output page.
    bool finished() const { return m_finished; }

    // Sheet
    pcore::WindowHandle window() const override;
    int operation() const override { return m_nOperation; }
    std::array<std::uint8_t, 6> unitMac() const override { return m_unitMac; }
    std::uint32_t unitAddress() const override { return m_unitAddress; }
    std::uint32_t subnetMask() const override { return m_subnetMask; }
    std::uint32_t gateway() const override { return m_gateway; }
    std::uint32_t hostAddress() const override { return m_hostAddress; }
    std::string firmwarePath() const override { return m_strFirmwarePath.toStdString(); }
    std::string firmwareFile() const override { return m_strFirmwareFile.toStdString(); }
    void AppendLog(std::string_view line) override;
    void SetStatusLines(std::string_view first, std::string_view second,
                        std::string_view third) override;
    void setWizardButtons(unsigned flags) override;

    void done(int result) override;

private:
    friend class COutput;
    void pageActivated(int id);
    void applyButtons();
    void helpRequested();
    void startOperation();
    void finishOperation();
    void abandonOperation();

    CSelectOp *m_selectOp = nullptr;
    CMacAddress *m_mac = nullptr;
    CIpAddress *m_ip = nullptr;
    CSelectNIC *m_nic = nullptr;
    COutput *m_output = nullptr;
    pui::MessageWindow *m_window = nullptr;
    unsigned m_buttons = kWizNext;
    bool m_runStarted = false;
    bool m_runEnded = false;
    bool m_finished = false;
};

// Builds the wizard with caption 903 and the first page, runs it modally and returns true after
// Finish. False at once (nothing shown) without a QApplication, off its thread, or while
// another wizard runs.
bool runWizard();

}  // namespace netprep
