// The MAC page: the fixed prefix 02 5C 3A and three typed octets.
#include <QLineEdit>

#include "netprep/wizard/pages.h"
#include "netprep/wizard/resources.h"
#include "netprep/wizard/wizard.h"
#include "pui/messagebox.h"

namespace netprep {
namespace {

// Upper-case digits only, so lower-case input fails; both callers make sure the text is
// upper-cased before they test it.
const QString kHexDigits = QStringLiteral("0123456789ABCDEF");

// Empty text passes, because the loop finds nothing to refuse. A caller that needs digits has to
// test the length itself, as onWizardNext() does.
bool isHexText(const QString &text) {
    for (QChar c : text) {
        if (!kHexDigits.contains(c)) {
            return false;
        }
    }
    return true;
}

}  // namespace

CMacAddress::CMacAddress(CNetprepWizard &sheet) : NetprepPage(sheet, IDD_MAC_ADDRESS) {
    for (int i = 0; i < 6; ++i) {
        QLineEdit *edit = field(i);
        edit->setAlignment(Qt::AlignCenter);
        edit->setMaxLength(2);
        edit->setAccessibleName(
            QString::asprintf(loadString(IDS_MAC_OCTET_NAME).toUtf8().constData(), i + 1));
        if (i < 3) {
            // Two digits padded with zero and upper-cased, so a prefix octet of 2 shows as "02"
            // and also joins as two characters later.
            edit->setText(QStringLiteral("%1")
                              .arg(kPrefix[static_cast<std::size_t>(i)], 2, 16, QLatin1Char('0'))
                              .toUpper());
        } else {
            connect(edit, &QLineEdit::textChanged, this, [this, i] { fieldChanged(i); });
        }
    }
}

QLineEdit *CMacAddress::field(int index) const {
    return controlAs<QLineEdit>(IDC_MAC1 + index);
}

void CMacAddress::onSetActive() {
    sheet().setWizardButtons(kWizBack | kWizNext);
    for (int i = 3; i < 6; ++i) {
        field(i)->setMaxLength(2);
    }
}

void CMacAddress::fieldChanged(int index) {
    QLineEdit *edit = field(index);
    const QString text = edit->text();
    // The field upper-cases what is typed; the text it is about to become is checked then.
    if (text != text.toUpper()) {
        return;
    }
    // Only the typed fields 3 to 5 are connected to this handler, and they use slots 0 to 2.
    const auto slot = static_cast<std::size_t>(index - 3);
    // A change can be announced twice (the typed text and its upper-cased form are the same
    // by now); each text is looked at once.
    if (m_checking[slot] || text == m_checkedText[slot]) {
        return;
    }
    m_checkedText[slot] = text;
    bool &checking = m_checking[slot];
    if (!isHexText(text)) {
        // The flag is up while the message is shown, so a further change to this field in that
        // time cannot open a second message.
        checking = true;
        errorBox(QString::asprintf(loadString(IDS_NOT_HEX).toUtf8().constData(),
                                   text.toUtf8().constData()),
                 pui::kMbIconExclamation, edit);
        checking = false;
        return;
    }
    if (text.size() == 2 && index < 5) {
        field(index + 1)->setFocus(Qt::OtherFocusReason);
    }
}

bool CMacAddress::onWizardNext() {
    bool valid = true;
    QString joined;
    for (int i = 0; i < 6; ++i) {
        const QString text = field(i)->text();
        // Only the typed octets are tested for being empty; a single digit is caught below, where
        // the joined text is then 11 characters instead of 12.
        if (i >= 3 && text.isEmpty()) {
            valid = false;
        }
        joined += text;
    }
    joined = joined.toUpper();
    std::array<std::uint8_t, 6> mac{};
    if (valid && (joined.size() != 12 || !isHexText(joined))) {
        valid = false;
    }
    if (valid) {
        for (std::size_t i = 0; i < mac.size(); ++i) {
            // Each pair of characters is one octet: from "025C3A21CB90", i = 3 takes "21" at
            // position 6 and stores 0x21.
            mac[i] = static_cast<std::uint8_t>(
                joined.mid(static_cast<qsizetype>(i * 2), 2).toUInt(nullptr, 16));
        }
        sheet().m_unitMac = mac;
        return true;
    }
    // The focus goes to the first typed octet that lacks two characters, so "21", "C", "90" leads
    // to field 4. When all have two, it stays with field 3.
    QLineEdit *focus = field(3);
    for (int i = 3; i < 6; ++i) {
        if (field(i)->text().size() != 2) {
            focus = field(i);
            break;
        }
    }
    errorBox(loadString(IDS_INVALID_MAC), pui::kMbIconStop, focus);
    return false;
}

}  // namespace netprep
