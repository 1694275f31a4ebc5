import QtQuick
import Velorin

PlaceholderPage {
    objectName: "onboarding"
    title: qsTr("Welcome to Velorin")
    note: qsTr("Registration and sign-in are not built yet.")
}
