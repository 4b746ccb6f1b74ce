// The About box: the program's title in bold, its product version, the legal notice and, when
// the build names one, the maker's web address as a link.
#include "devscout/ui/about_dlg.h"

#include <QApplication>
#include <QLabel>
#include <QStyle>

#include "controls/hyperlink.h"
#include "devscout/ui/templates.h"
#include "pui/module.h"
#include "pui/shell.h"
#include "pui/system.h"

namespace devscout {

// Binds the link's id to CHyperLink here, ahead of onInitDialog(), which asks for the control
// under that same type.
CAboutDlg::CAboutDlg(QWidget *parent)
    : pui::Dialog(taskTemplate(kIddAbout), parent, &taskModule()) {
    bind<controls::CHyperLink>(kIdcWebLink);
}

bool CAboutDlg::onInitDialog() {
    const QString title = taskString(kIdsAppTitle);
    if (auto *titleLabel = controlAs<QLabel>(kIdcTitle)) {
        QFont bold = titleLabel->font();
        bold.setWeight(QFont::Bold);
        titleLabel->setFont(bold);
        titleLabel->setText(title);
    }
    setWindowTitle(formatString(kIdsAboutFormat, title));
    if (auto *icon = controlAs<QLabel>(kIdcAboutIcon)) {
        if (icon->pixmap().isNull()) {
            QIcon appIcon = QApplication::windowIcon();
            if (appIcon.isNull()) {
                appIcon = style()->standardIcon(QStyle::SP_ComputerIcon);
            }
            icon->setPixmap(appIcon.pixmap(32, 32));
            icon->resize(32, 32);
        }
        icon->setAccessibleName(taskString(kIdsAppIcon));
    }
    const QString version = pui::productVersion();
    if (auto *versionLabel = controlAs<QLabel>(kIdcVersion)) {
        versionLabel->setText(version.isEmpty() ? QString()
                                                : formatString(kIdsVersionFormat, version));
    }
    if (auto *notice = controlAs<QLabel>(kIdcLegalNotice)) {
        notice->setText(taskString(kIdsLegalNotice));
    }
    const QString address = taskString(kIdsWebAddress);
    auto *link = controlAs<controls::CHyperLink>(kIdcWebLink);
    QWidget *visitUs = control(kIdcVisitUs);
    if (!address.isEmpty()) {
        if (link != nullptr) {
            link->setLinkText(address);
            link->setUrl(address);
            link->setNotifyParent(true);
            // The browser's colours on the dialog's face: blue and red do not read on a dark
            // palette's face, so there they follow the palette as far as they must.
            const QColor face = link->backgroundColour();
            if (controls::isDarkBackground(face)) {
                link->setLinkColour(controls::readableOn(face, link->linkColour(),
                                                         palette().color(QPalette::Link)));
                link->setHoverColour(controls::readableOn(face, link->hoverColour(), QColor()));
            }
        }
        if (auto *label = qobject_cast<QLabel *>(visitUs)) {
            label->setText(taskString(kIdsVisitUs));
        }
    } else {
        if (link != nullptr) {
            link->setEnabled(false);
        }
        if (visitUs != nullptr) {
            visitUs->setEnabled(false);
        }
    }
    return true;
}

// Handles a click on the web link and passes other messages to the base dialog. A click counts as
// handled, with result 0, even when there is no address to open.
pui::LResult CAboutDlg::windowProc(std::uint32_t message, pui::WParam wParam, pui::LParam lParam) {
    if (message == controls::kWmLinkClicked) {
        // Read again: the address is a setting, not whatever the link shows.
        const QString address = taskString(kIdsWebAddress);
        if (!address.isEmpty()) {
            pui::shellOpen(address, this);
        }
        return 0;
    }
    return pui::Dialog::windowProc(message, wParam, lParam);
}

}  // namespace devscout
