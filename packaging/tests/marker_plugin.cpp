// A Qt platform plugin of the test's own (key "cvmarker"): Qt loads it from QT_PLUGIN_PATH for
// QT_QPA_PLATFORM="cvmarker;offscreen", and its constructor leaves the file MARKER behind. It
// creates no platform, so Qt goes on with the next one in the list.
#include <QObject>
#include <QtPlugin>

#include <cstdio>

__attribute__((constructor)) static void leaveMarker() {
    if (std::FILE *f = std::fopen(MARKER, "w")) {
        std::fclose(f);
    }
}

class MarkerPlugin : public QObject {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QPA.QPlatformIntegrationFactoryInterface.5.3" FILE
                      "marker_plugin.json")
};

#include "marker_plugin.moc"
