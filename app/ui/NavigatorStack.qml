import QtQuick
import QtQuick.Controls
import Velorin

// Mirrors a Navigator: every change of the stack is made by the Navigator and
// replayed here.
StackView {
    id: stack

    required property Navigator navigator

    Connections {
        target: stack.navigator

        function onPushRequested(url, properties) {
            stack.push(url, properties);
        }

        function onPopRequested(toDepth) {
            stack.pop(stack.get(toDepth - 1));
        }

        function onReplaceAllRequested(url, properties) {
            stack.replace(null, url, properties);
        }
    }

    Shortcut {
        sequence: "Esc"
        enabled: stack.navigator.depth > 1 && stack.depth > 1
        onActivated: stack.navigator.pop()
    }
}
