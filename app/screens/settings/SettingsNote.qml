import QtQuick
import QtQuick.Layouts
import Velorin

// A line of explanation under a setting.
AppText {
    Layout.fillWidth: true
    wrapMode: Text.WordWrap
    font.pixelSize: 13
    color: AppColors.text54
}
