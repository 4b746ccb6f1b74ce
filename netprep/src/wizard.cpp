/*
 * Runs the configuration wizard: it creates the pages, holds the settings they collect and
 * controls the life of one unit operation. Each page's onWizardNext() writes its values into the
 * wizard, and the output page then calls startOperation(), after which log lines and status texts
 * come back through the wizard to that page. A started run is ended once, either by
 * finishOperation() or by abandonOperation(). Hooks can take the place of the real operation and
 * of the file dialog. runWizard() is the entry point and lets one wizard exist at a time.
 */
#include "netprep/wizard/wizard.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QShortcut>
#include <QThread>

#include <cstdarg>
#include <cstdio>

#include "netprep/protocol/operation.h"
#include "netprep/wizard/help.h"
#include "netprep/wizard/host_address.h"
#include "netprep/wizard/pages.h"
#include "netprep/wizard/resources.h"
#include "pui/message_window.h"

namespace netprep {
namespace {

// Cancelling gives no value, which the first page takes as a reason to stay where it is.
std::optional<QString> openFileDialog(QWidget *owner, const QString &title, const QString &filter) {
    QFileDialog dialog(owner, title, QString(), filter);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);  // the file (and its path) must exist
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return dialog.selectedFiles().front();
}

// Empty until a chooser is set, and while it is empty chooseFirmwareFile() opens the real dialog.
FirmwareFileChooser &chooser() {
    static FirmwareFileChooser c;
    return c;
}

OperationHooks &hooks() {
    static OperationHooks h;
    return h;
}

}  // namespace

// The previous hooks are returned so that a caller can put them back. Each hook is tested
// separately, so one left empty still runs the real function.
OperationHooks setOperationHooksForTesting(OperationHooks newHooks) {
    OperationHooks previous = std::move(hooks());
    hooks() = std::move(newHooks);
    return previous;
}

FirmwareFileChooser setFirmwareFileChooser(FirmwareFileChooser newChooser) {
    FirmwareFileChooser previous = std::move(chooser());
    chooser() = std::move(newChooser);
    return previous;
}

std::optional<QString> chooseFirmwareFile(QWidget *owner, const QString &title,
                                          const QString &filter) {
    if (chooser()) {
        return chooser()(owner, title, filter);
    }
    return openFileDialog(owner, title, filter);
}

CNetprepWizard::CNetprepWizard(int captionId, QWidget *parent, int selectPage)
    : QWizard(parent), m_window(new pui::MessageWindow(this)) {
    setWindowTitle(loadString(captionId));
    setWizardStyle(QWizard::ClassicStyle);
    setOption(QWizard::NoBackButtonOnLastPage, true);
    setOption(QWizard::HaveHelpButton, true);

    // Socket notices and the retransmission timer of the unit protocols arrive here, one at a
    // time on this thread.
    m_window->setProcedure([](std::uint32_t message, pui::WParam w, pui::LParam l) {
        DispatchSheetMessage(message, w, l);
        return pui::LResult{0};
    });

    // Values for a wizard that starts on a later page; the first page overwrites the operation
    // when it is left with Next.
    m_nOperation = OP_ERASE;
    m_hostAddress = GetHostAddress(0);
    m_unitAddress = 0;
    m_subnetMask = 0;
    m_gateway = 0;

    m_selectOp = new CSelectOp(*this);
    m_mac = new CMacAddress(*this);
    m_ip = new CIpAddress(*this);
    addPage(m_selectOp);
    addPage(m_mac);
    addPage(m_ip);
    // With a single address there is nothing to choose, and the host address set above stays in
    // use.
    if (HasSeveralAddresses()) {
        m_nic = new CSelectNIC(*this);
        addPage(m_nic);
    }
    m_output = new COutput(*this);
    addPage(m_output);
    // selectPage is a position, not a page id, and the output page's position depends on the
    // interface page: 4 with it, 3 without. A position out of range leaves the default start page.
    const QList<int> ids = pageIds();
    if (selectPage >= 0 && selectPage < ids.size()) {
        setStartId(ids.at(selectPage));
    }

    connect(this, &QWizard::currentIdChanged, this, [this](int id) { pageActivated(id); });
    connect(this, &QWizard::helpRequested, this, [this] { helpRequested(); });
    auto *help = new QShortcut(QKeySequence::HelpContents, this);
    connect(help, &QShortcut::activated, this, [this] { helpRequested(); });
}

CNetprepWizard::~CNetprepWizard() {
    // A run still open is ended first, while its window and pages exist. After a finished run this
    // does nothing.
    abandonOperation();
    // No socket notice may reach the pages while they go away.
    delete m_window;
    m_window = nullptr;
}

pcore::WindowHandle CNetprepWizard::window() const {
    return m_window != nullptr ? m_window->handle() : nullptr;
}

// The caption is set before activate(), so a page that chooses its own title in onSetActive() has
// the last word.
void CNetprepWizard::pageActivated(int id) {
    auto *page = dynamic_cast<NetprepPage *>(this->page(id));
    if (page == nullptr) {
        return;
    }
    const QString caption = page->caption();
    if (!caption.isEmpty()) {
        setWindowTitle(caption);
    }
    page->activate();
}

void CNetprepWizard::setWizardButtons(unsigned flags) {
    m_buttons = flags;
    applyButtons();
}

void CNetprepWizard::applyButtons() {
    // Next and Finish follow the pages' isComplete(), which reads the flags; Back is what the
    // wizard allows (not on the first page) and the flags allow.
    if (auto *page = dynamic_cast<NetprepPage *>(currentPage())) {
        page->buttonsChanged();
    }
    if (QAbstractButton *back = button(QWizard::BackButton)) {
        // This can only turn Back off; where the wizard itself has disabled it, the flag does not
        // bring it back.
        back->setEnabled(back->isEnabled() && (m_buttons & kWizBack) != 0);
    }
}

void CNetprepWizard::AppendLog(const QString &text) {
    m_output->AppendLog(text);
}

void CNetprepWizard::AppendLogFormat(const char *format, ...) {
    // Longer texts are cut to 1023 bytes plus the terminating zero.
    char buffer[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    AppendLog(QString::fromUtf8(buffer));
}

void CNetprepWizard::SetStatusLines(const QString &first, const QString &second,
                                    const QString &third) {
    m_output->SetStatusLines(first, second, third);
}

void CNetprepWizard::AppendLog(std::string_view line) {
    // A string view need not end in a zero, so its length is passed along.
    AppendLog(QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size())));
}

void CNetprepWizard::SetStatusLines(std::string_view first, std::string_view second,
                                    std::string_view third) {
    auto text = [](std::string_view s) {
        return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
    };
    SetStatusLines(text(first), text(second), text(third));
}

// The IP page has a help topic of its own for erasing. The topic shown is returned, which may
// differ from the one asked for.
unsigned CNetprepWizard::WinHelp(unsigned context) {
    if (context == kHelpBase + IDD_IP_ADDRESS && m_nOperation == OP_ERASE) {
        context = kHelpIpErase;
    }
    showHelp(context, this);
    return context;
}

void CNetprepWizard::helpRequested() {
    if (auto *page = dynamic_cast<NetprepPage *>(currentPage())) {
        WinHelp(page->helpContext());
    }
}

void CNetprepWizard::startOperation() {
    m_runStarted = true;
    // Set before the run begins, so that button changes made by the run itself are not
    // overwritten.
    setWizardButtons(kWizDisabledFinish);
    if (hooks().run) {
        hooks().run(*this);
    } else {
        RunOperation(*this);
    }
}

void CNetprepWizard::finishOperation() {
    // m_runEnded is shared with abandonOperation(): whichever comes first ends the run and the
    // other then does nothing. That is why closing the wizard after Finish does not abandon the
    // run.
    if (m_runStarted && !m_runEnded) {
        m_runEnded = true;
        m_finished = true;
        if (hooks().finish) {
            hooks().finish(*this);
        } else {
            FinishOperation();
        }
    }
}

void CNetprepWizard::abandonOperation() {
    if (m_runStarted && !m_runEnded) {
        m_runEnded = true;
        if (hooks().abandon) {
            hooks().abandon(*this);
        } else {
            AbandonOperation();
        }
    }
}

void CNetprepWizard::done(int result) {
    // Cancel and Escape arrive here as Rejected, and the run is ended before the window closes.
    if (result == QDialog::Rejected) {
        abandonOperation();
    }
    QWizard::done(result);
}

bool runWizard() {
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    if (app == nullptr) {
        qWarning("netprep: the wizard needs the host's QApplication; none exists");
        return false;
    }
    if (QThread::currentThread() != app->thread()) {
        qWarning("netprep: the wizard runs only on the application's user-interface thread");
        return false;
    }
    // The unit protocols keep module-wide state: a second wizard started from inside the first
    // one's event loop would share its sockets.
    static bool running = false;
    if (running) {
        qWarning("netprep: a wizard is already running");
        return false;
    }
    running = true;
    bool finished = false;
    {
        // The inner block destroys the wizard, and with it ends a run still open, before the
        // running flag is cleared for the next one.
        CNetprepWizard wizard(IDS_CAPTION, nullptr, 0);
        const int result = wizard.exec();
        // Accepted alone is not enough: the run must also have been ended through
        // finishOperation().
        finished = result == QDialog::Accepted && wizard.finished();
    }
    running = false;
    return finished;
}

}  // namespace netprep
