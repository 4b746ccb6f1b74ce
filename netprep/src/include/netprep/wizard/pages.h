// The five pages of the setup wizard. Each page shows its template (resources.cpp) in a form
// built by the dialog layer; the page reaches the sheet through the wizard it belongs to.
//
// Wizard events map as follows: onSetActive() runs each time the page becomes current (both
// ways); onWizardNext() is the check of Next (false: stay on the page), for the last page the
// check of Finish; every page opens help with its template's context number.
#pragma once

#include <QWizardPage>

#include <array>
#include <cstdint>

#include "corvane/common/unit_rules.h"
#include "pui/dialog.h"

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QTreeWidget;

namespace pui {
class IpAddressEdit;
}

namespace netprep {

class CNetprepWizard;

// A page's controls: a dialog-layer form shown as a plain child widget. Enter, Escape and the
// other dialog keys go on to the wizard, which owns the buttons.
class PageForm : public pui::Dialog {
public:
    PageForm(int templateId, QWidget *parent);

protected:
    void keyPressEvent(QKeyEvent *event) override;
};

class NetprepPage : public QWizardPage {
public:
    NetprepPage(CNetprepWizard &sheet, int templateId);

    int templateId() const { return m_templateId; }
    // The page's caption (shown as the wizard's title while the page is current).
    QString caption() const;
    PageForm *form() const { return m_form; }
    QWidget *control(int id) const { return m_form->control(id); }
    template <class T>
    T *controlAs(int id) const {
        return m_form->controlAs<T>(id);
    }

    // Runs onInitDialog() the first time, then onSetActive().
    void activate();
    virtual void onSetActive() {}
    virtual bool onWizardNext() { return true; }
    virtual unsigned helpContext() const;

    // QWizardPage: Next (Finish on the last page) follows the sheet's button flags; going back
    // keeps what was typed; leaving forward runs onWizardNext().
    bool isComplete() const override;
    void cleanupPage() override {}
    bool validatePage() override { return onWizardNext(); }
    void buttonsChanged() { emit completeChanged(); }

protected:
    virtual void onInitDialog() {}
    // A message box with the caption "Error"; the focus then goes to focusTarget.
    void errorBox(const QString &text, unsigned icon, QWidget *focusTarget);
    CNetprepWizard &sheet() const { return m_sheet; }

private:
    CNetprepWizard &m_sheet;
    int m_templateId;
    PageForm *m_form;
    bool m_initialised = false;
};

// The operation (and, for a firmware update, the firmware file).
class CSelectOp : public NetprepPage {
public:
    explicit CSelectOp(CNetprepWizard &sheet);
    void onSetActive() override;
    bool onWizardNext() override;
    // The selected radio button's index (the operation number); -1 when none.
    int selectedIndex() const;
    void setSelectedIndex(int index);
    QAbstractButton *radio(int index) const;

private:
    int m_nSelect = 0;
};

// The unit's MAC address: a fixed prefix and three typed octets.
class CMacAddress : public NetprepPage {
public:
    explicit CMacAddress(CNetprepWizard &sheet);
    void onSetActive() override;
    bool onWizardNext() override;
    // Field 0-5 (10012-10017).
    QLineEdit *field(int index) const;

    static constexpr std::array<std::uint8_t, 3> kPrefix = corvane::kUnitMacPrefix;

private:
    void fieldChanged(int index);
    std::array<bool, 3> m_checking{};
    std::array<QString, 3> m_checkedText;
};

// IP settings, shaped by the operation.
class CIpAddress : public NetprepPage {
public:
    explicit CIpAddress(CNetprepWizard &sheet);
    void onSetActive() override;
    bool onWizardNext() override;

    pui::IpAddressEdit *unitAddress() const;
    pui::IpAddressEdit *subnetMask() const;
    pui::IpAddressEdit *gateway() const;
    QCheckBox *unknown() const;
    QString instruction() const;

protected:
    void onInitDialog() override;

private:
    void unknownClicked();
    void setMaskAndGatewayVisible(bool visible);
};

// This computer's network interface, when it has several addresses.
class CSelectNIC : public NetprepPage {
public:
    explicit CSelectNIC(CNetprepWizard &sheet);
    void onSetActive() override;
    bool onWizardNext() override;
    QTreeWidget *list() const;

protected:
    void onInitDialog() override;
};

// The progress box in which the operation runs.
class COutput : public NetprepPage {
public:
    explicit COutput(CNetprepWizard &sheet);
    void onSetActive() override;
    bool onWizardNext() override;  // Finish

    void AppendLog(const QString &text);
    void SetStatusLines(const QString &first, const QString &second, const QString &third);
    // The progress text as the protocol lines left it (lines end in "\r\n").
    const QString &progressText() const { return m_strProgress; }
    QPlainTextEdit *progressBox() const;

private:
    void showProgress();
    QString m_strProgress;
};

}  // namespace netprep
