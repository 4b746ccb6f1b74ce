// The pages' common part and the first page.
#include <QAbstractButton>
#include <QFileInfo>
#include <QKeyEvent>
#include <QVBoxLayout>

#include "netprep/wizard/pages.h"
#include "netprep/wizard/resources.h"
#include "netprep/wizard/wizard.h"
#include "pui/messagebox.h"

namespace netprep {

PageForm::PageForm(int templateId, QWidget *parent) : pui::Dialog(templateId, parent, &module()) {
    setWindowFlags(Qt::Widget);
}

void PageForm::keyPressEvent(QKeyEvent *event) {
    // Not a window of its own: the wizard around it handles Enter, Escape and the rest.
    QWidget::keyPressEvent(event);
}

NetprepPage::NetprepPage(CNetprepWizard &sheet, int templateId)
    : m_sheet(sheet), m_templateId(templateId), m_form(new PageForm(templateId, this)) {
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_form);
    // Shown at once, so the wizard sizes itself by every page from the start.
    m_form->setVisible(true);
    setAccessibleName(caption());
}

QString NetprepPage::caption() const {
    return m_form->dialogTemplate().caption;
}

void NetprepPage::activate() {
    if (!m_initialised) {
        m_initialised = true;
        m_form->create();
        onInitDialog();
    }
    onSetActive();
}

unsigned NetprepPage::helpContext() const {
    return kHelpBase + static_cast<unsigned>(m_templateId);
}

bool NetprepPage::isComplete() const {
    const unsigned buttons = m_sheet.wizardButtons();
    return isFinalPage() ? (buttons & kWizFinish) != 0 : (buttons & kWizNext) != 0;
}

void NetprepPage::errorBox(const QString &text, unsigned icon, QWidget *focusTarget) {
    pui::messageBox(&m_sheet, text, loadString(IDS_ERROR), pui::kMbOk | icon);
    if (focusTarget != nullptr) {
        focusTarget->setFocus(Qt::OtherFocusReason);
    }
}

namespace {

// The radio buttons in the order of the operation numbers.
constexpr int kRadioIds[] = {IDC_RADIO_STORE, IDC_RADIO_ERASE, IDC_RADIO_CHANGE, IDC_RADIO_FIRMWARE,
                             IDC_RADIO_REBOOT};

}  // namespace

CSelectOp::CSelectOp(CNetprepWizard &sheet) : NetprepPage(sheet, IDD_SELECT_OP) {
    setSelectedIndex(m_nSelect);
}

QAbstractButton *CSelectOp::radio(int index) const {
    if (index < 0 || index >= static_cast<int>(std::size(kRadioIds))) {
        return nullptr;
    }
    return controlAs<QAbstractButton>(kRadioIds[index]);
}

int CSelectOp::selectedIndex() const {
    for (int i = 0; i < static_cast<int>(std::size(kRadioIds)); ++i) {
        if (radio(i) != nullptr && radio(i)->isChecked()) {
            return i;
        }
    }
    return -1;
}

void CSelectOp::setSelectedIndex(int index) {
    if (QAbstractButton *button = radio(index)) {
        button->setChecked(true);
    }
}

void CSelectOp::onSetActive() {
    sheet().setWizardButtons(kWizNext);
}

bool CSelectOp::onWizardNext() {
    const int index = selectedIndex();
    if (index >= 0) {
        m_nSelect = index;
    }
    sheet().m_nOperation = m_nSelect;
    if (m_nSelect != OP_FIRMWARE) {
        // A file chosen for an earlier firmware choice is not part of this operation.
        sheet().m_strFirmwarePath.clear();
        sheet().m_strFirmwareFile.clear();
        return true;
    }
    const std::optional<QString> path = chooseFirmwareFile(&sheet(), loadString(IDS_FIRMWARE_TITLE),
                                                           loadString(IDS_FIRMWARE_FILTER));
    if (!path || path->isEmpty()) {
        return false;
    }
    sheet().m_strFirmwarePath = *path;
    sheet().m_strFirmwareFile = QFileInfo(*path).fileName();
    return true;
}

}  // namespace netprep
