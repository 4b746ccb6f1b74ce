// CDiscoveryDlg: the main window of devscout. A task pane on the left (picture, headings, task
// links, the selected device's details), the device list on the right and a two-pane status bar
// below. It runs the search cycle of its discovery client, keeps the list merged, sorted and
// selected, and routes every way of starting a task (links, context menu, double-click, Enter,
// F5) to the task dialogs.
#pragma once

#include <QColor>
#include <QMenu>
#include <QString>
#include <array>
#include <memory>

#include "dd/dd.h"
#include "devscout/ui/device_list_model.h"
#include "devscout/ui/device_list_view.h"
#include "pui/dialog.h"

class QLabel;
class QStatusBar;

namespace controls {
class CDib;
class CDibStatic;
class CHyperLink;
class CTipLabel;
}  // namespace controls

namespace devscout {

class TaskPaneScroller;

// Messages of the main window.
inline constexpr std::uint32_t kWmDiscoveryStart = pui::kWmUser + 1;    // 0x401
inline constexpr std::uint32_t kWmDiscoveryResults = pui::kWmUser + 2;  // 0x402
// Desktop colours or style changed (several changes at once give one reload).
inline constexpr std::uint32_t kWmSysColorChange = pui::kWmUser + 60;
inline constexpr pui::WParam kSearchTimerId = 2;
inline constexpr unsigned kIdmAboutBox = 0x0010;
// Records taken per handler run; more waiting go on in a message of their own, so input and
// painting get their turn during a burst.
inline constexpr int kRecordsPerBatch = 2000;

// The main window's colours, chosen from the desktop's colour scheme by LoadColorScheme.
struct ColourScheme {
    QColor panelBack;     // background of the detail labels and task links
    QColor linkHover;     // task link under the mouse pointer
    QColor tasksHeading;  // "Device Tasks"
    QColor heading;       // "Details", "Other Tasks", task link text
    QColor text;          // details text
    QColor warning;       // status of a device that is not properly configured
    // Scheme A (the desktop scheme "NormalColor") or B (any other).
    static ColourScheme forScheme(bool schemeA);
};

// The registry key and value of the desktop's colour scheme; "NormalColor" selects scheme A.
inline constexpr const char *kThemeManagerKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\ThemeManager";
inline constexpr const char *kColorNameValue = "ColorName";
// True when the hive names scheme A.
bool readSchemeA();

class CDiscoveryDlg : public pui::Dialog {
public:
    explicit CDiscoveryDlg(QWidget *parent = nullptr);
    ~CDiscoveryDlg() override;

    // Runs the window modally; the search ends with the window (onDestroy()).
    int DoModal();

    // What tests and accessibility look at.
    DeviceListView *deviceList() const { return m_deviceList; }
    DeviceListModel *deviceModel() const { return m_model; }
    QStatusBar *statusBar() const { return m_statusBar; }
    QString statusPaneText(int pane) const;
    controls::CHyperLink *link(int id) const;
    controls::CTipLabel *label(int id) const;
    controls::CDibStatic *taskPanePicture() const { return m_taskPanePicture; }
    int taskPaneBitmapId() const { return m_taskPaneBitmapId; }
    bool themed() const { return m_themed != 0; }
    QMenu *systemMenu() const { return m_systemMenu.get(); }
    const QFont &boldFont() const { return m_boldFont; }
    const QFont &normalFont() const { return m_normalFont; }
    const ColourScheme &colours() const { return m_colours; }
    DdClient *client() const { return m_client; }
    // The line under "No devices found" when a search got no reply at all (hidden otherwise).
    controls::CHyperLink *firewallHint() const { return m_firewallHint; }
    // The search timer's period (10 s).
    void setSearchTimeout(unsigned ms) { m_searchTimeoutMs = ms; }

    // Operations of the window.
    void RefreshView();
    void ClearList();
    const DdDeviceRecord *GetItemRecord(int row) const;
    const DdDeviceRecord *selectedDevice() const;
    bool IsNewDevice(const DdDeviceRecord &record) const;
    void EnableDeviceTasks();
    void DisableDeviceTasks();
    void UpdateDeviceCount();
    void ShowDetails();
    void ClearDetails();
    void OnColumnClick(int column);
    void OpenWebInterface();
    void ConfigureNetwork();
    void RebootDevice();
    void OnLinkClicked(int id);
    void OnDblClick();
    // The context menu at a screen point, as a right click or the menu key asks for it.
    void OnContextMenu(const QPoint &globalPos);
    void OnMenuCommand(int command);
    void OnSysColorChange();
    // The window menu (Close, About...): a right click on the status bar or Alt+Space.
    void showSystemMenu(const QPoint &globalPos);
    // Ends the search and closes the client; safe to call more than once (the end of each
    // showing and the destructor call it).
    void shutDown();

protected:
    bool onInitDialog() override;
    pui::LResult windowProc(std::uint32_t message, pui::WParam wParam, pui::LParam lParam) override;
    void onCommand(int id) override;
    void onOK() override {}
    void onCancel() override {}
    void onSysCommand(unsigned command) override;
    void onDestroy() override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

    // The task dialogs and the menu, overridable so tests see which task was chosen.
    virtual int runNetworkSettingsDialog(const DdDeviceRecord &record);
    virtual bool RunRebootDialog(const DdDeviceRecord &record);
    virtual void ShowProgress(const DdDeviceRecord &record, const QString &text);
    virtual void runAboutDialog();
    // Shows the popup at globalPos and returns the chosen item (null: none).
    virtual QAction *trackPopupMenu(QMenu &menu, const QPoint &globalPos);
    // Opens an address with the desktop shell.
    virtual void shellOpen(const QString &address);

private:
    void CreateFonts(bool themed);
    void LoadColorScheme();
    void ApplyLabelStyle();
    void ApplyLinkStyle();
    void AddAboutItem();
    void CreateStatusBar();
    void InitDeviceList();
    void OnDiscoveryStart();
    void OnDiscoveryResults();
    void OnTimer();
    void OnItemChanged(int row);
    // Shows or hides the firewall hint; placeFirewallHint puts it below the list's first row.
    // With noInterface the same line says instead that no interface could send the query.
    void showFirewallHint(bool on, bool noInterface = false);
    void placeFirewallHint();
    void applyHintText();  // the hint's text and tip for m_hintNoInterface
    void OpenFirewallHelp();
    void setHeaderMark(int column);
    void applyHeadingColors();
    void selectRow(int row);
    QString str(int id) const;

    controls::CDibStatic *m_taskPanePicture = nullptr;
    controls::CTipLabel *m_deviceTitle = nullptr;
    controls::CTipLabel *m_statusText = nullptr;
    controls::CTipLabel *m_ipText = nullptr;
    controls::CTipLabel *m_maskText = nullptr;
    controls::CTipLabel *m_gatewayText = nullptr;
    controls::CTipLabel *m_portsText = nullptr;
    controls::CTipLabel *m_firmwareText = nullptr;
    controls::CHyperLink *m_helpLink = nullptr;
    controls::CHyperLink *m_openWebLink = nullptr;
    controls::CHyperLink *m_refreshLink = nullptr;
    controls::CHyperLink *m_rebootLink = nullptr;
    controls::CHyperLink *m_configureLink = nullptr;
    controls::CHyperLink *m_firewallHint = nullptr;
    bool m_hintNoInterface = false;  // the hint line shows kIdsNoInterfaceHint
    DeviceListView *m_deviceList = nullptr;
    DeviceListModel *m_model = nullptr;
    QIcon m_hIcon;
    QFont m_boldFont;
    QFont m_normalFont;
    QString m_searchingText;
    QString m_noDevicesText;
    std::array<QString, 4> m_columnTitles;
    QString m_updatingText;
    QString m_rebootingText;
    DdClient *m_client = nullptr;
    int m_sortColumn = 0;
    bool m_sortAscending = true;
    Mac m_reselectMac{};
    bool m_reselected = false;
    std::uint8_t m_themed = 0;
    std::unique_ptr<QMenu> m_popupMenu;
    std::unique_ptr<QMenu> m_systemMenu;
    QStatusBar *m_statusBar = nullptr;
    QLabel *m_statusPanes[2] = {nullptr, nullptr};
    std::unique_ptr<controls::CDib> m_taskPaneDib;
    ColourScheme m_colours = ColourScheme::forScheme(false);
    int m_taskPaneBitmapId = 0;
    unsigned m_searchTimeoutMs = 10000;
    bool m_inBatch = false;
    bool m_batchSelectionChanged = false;
    bool m_colorChangePending = false;
    bool m_shutDown = false;
    bool m_systemMenuOpen = false;
    // The list's template place: its left edge (the task pane's width) and its distance from
    // the right and bottom edges of the area above the status bar.
    int m_listLeft = 0;
    int m_listRightMargin = 0;
    int m_listBottomMargin = 0;
    // Scrolls the task pane when the window is lower than the pane (a small or scaled screen).
    TaskPaneScroller *m_paneScroller = nullptr;
    // Copies text to the clipboard and, where there is one, the X selection.
    void copyText(const QString &text);
};

}  // namespace devscout
