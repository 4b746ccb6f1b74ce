// The output page: its progress box is the log of the operation run.
#include <QPlainTextEdit>
#include <QScrollBar>

#include "netprep/wizard/pages.h"
#include "netprep/wizard/resources.h"
#include "netprep/wizard/wizard.h"

namespace netprep {

COutput::COutput(CNetprepWizard &sheet) : NetprepPage(sheet, IDD_OUTPUT) {
    progressBox()->setAccessibleName(QStringLiteral("Configuration progress"));
}

QPlainTextEdit *COutput::progressBox() const {
    return controlAs<QPlainTextEdit>(IDC_PROGRESS);
}

// Showing the page is what starts the run; there is no separate start button.
void COutput::onSetActive() {
    sheet().startOperation();
}

bool COutput::onWizardNext() {
    sheet().finishOperation();
    return true;
}

// The log keeps CR LF line ends; showProgress() converts them for the box.
void COutput::AppendLog(const QString &text) {
    m_strProgress += text;
    m_strProgress += QStringLiteral("\r\n");
    showProgress();
}

// Replaces the whole log, so lines appended earlier are gone and later AppendLog() calls continue
// below these three.
void COutput::SetStatusLines(const QString &first, const QString &second, const QString &third) {
    m_strProgress = first + QStringLiteral("\r\n") + second + QStringLiteral("\r\n") + third +
                    QStringLiteral("\r\n");
    showProgress();
}

void COutput::showProgress() {
    QPlainTextEdit *box = progressBox();
    QString shown = m_strProgress;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // The last line end is dropped so the box has no empty line at the bottom: "a\r\nb\r\n" is
    // shown as "a\nb".
    if (shown.endsWith(QLatin1Char('\n'))) {
        shown.chop(1);
    }
    box->setPlainText(shown);
    // The newest line stays in view.
    box->verticalScrollBar()->setValue(box->verticalScrollBar()->maximum());
}

}  // namespace netprep
