import QtQuick
import QtTest
import Velorin

// Kit behaviour that can break: ring rounding and bands, the mic ignoring taps
// while busy, the tip timer, PaneSwitch restarting only on a new index.
Item {
    id: root
    width: 600
    height: 600

    Component {
        id: ringComponent
        AnimatedRing {
            size: 100
            label: "Accuracy"
        }
    }

    Component {
        id: micComponent
        MicButton {
            property int taps: 0
            size: 80
            onTapped: taps++
        }
    }

    Component {
        id: thinkingComponent
        AiThinking {
            message: "Thinking"
        }
    }

    Component {
        id: switchComponent
        PaneSwitch {
            width: 200
            height: 200
            Rectangle {
                property int counter: 0
            }
            Rectangle {}
        }
    }

    Component {
        id: segmentComponent
        SegmentedControl {
            id: seg
            property var chosen: []
            width: 300
            options: [{ label: "Light", value: "light" }, { label: "Dark", value: "dark" }, { label: "System", value: "system" }]
            value: "dark"
            onActivated: v => { chosen = chosen.concat([v]); seg.value = v; }
        }
    }

    Component {
        id: iconButtonComponent
        IconButton {
            property int clicks: 0
            iconName: "close"
            tip: "Remove"
            onClicked: clicks++
        }
    }

    Component {
        id: filledComponent
        FilledButton {
            text: "Go"
        }
    }
    Component {
        id: pillComponent
        OutlinedButton {
            pill: true
            text: "Play"
        }
    }
    Component {
        id: appSwitchComponent
        AppSwitch {}
    }
    Component {
        id: chipComponent
        ChoiceChip {
            text: "A"
        }
    }
    Component {
        id: smallIconButtonComponent
        IconButton {
            iconName: "close"
            iconSize: 16
            tip: "Remove"
        }
    }

    Component {
        id: footerComponent
        DialogFooter {
            property string said: ""
            width: 300
            confirmText: "Save"
            onCancelled: said += "c"
            onConfirmed: said += "s"
        }
    }

    TestCase {
        name: "Kit"
        when: windowShown

        // The number shown is rounded down, so it is always in the band of
        // the arc's colour.
        function test_ringEndsRoundedInTheUnroundedBand_data() {
            return [
                { tag: "84.6", value: 84.6, text: "84%", color: "#ffd740" },
                { tag: "85", value: 85, text: "85%", color: "#55efc4" },
                { tag: "59.9", value: 59.9, text: "59%", color: "#ffab40" },
                { tag: "0", value: 0, text: "0%", color: "#ffab40" }
            ];
        }
        function test_ringEndsRoundedInTheUnroundedBand(data) {
            const ring = createTemporaryObject(ringComponent, root, { value: data.value });
            verify(ring);
            tryCompare(ring, "centreText", data.text, 3000);
            compare(String(AppColors.bandColor(ring.value)), data.color);
        }

        function test_ringAnimatesFromWhatIsShown() {
            const ring = createTemporaryObject(ringComponent, root, { value: 50 });
            tryCompare(ring, "centreText", "50%", 3000);
            ring.value = 90;
            wait(100);
            verify(ring.shown > 0.5 && ring.shown < 0.9, "mid-animation " + ring.shown);
            tryCompare(ring, "centreText", "90%", 3000);
        }

        function test_micIgnoresTapsWhileBusy_data() {
            return [
                { tag: "idle", busy: false, listening: false, taps: 1 },
                { tag: "busy", busy: true, listening: false, taps: 0 },
                { tag: "busy listening", busy: true, listening: true, taps: 0 },
                { tag: "listening", busy: false, listening: true, taps: 1 }
            ];
        }
        function test_micIgnoresTapsWhileBusy(data) {
            const mic = createTemporaryObject(micComponent, root, { busy: data.busy, listening: data.listening });
            mouseClick(mic);
            compare(mic.taps, data.taps);
            compare(String(mic.discColor), data.listening ? "#e84393" : "#6c5ce7");
        }

        function test_tipsOnlyWithShowTips() {
            const plain = createTemporaryObject(thinkingComponent, root, { showTips: false });
            verify(!plain.tipTimerRunning);
            const tipped = createTemporaryObject(thinkingComponent, root, { showTips: true });
            verify(tipped.tipTimerRunning);
            tipped.visible = false;
            verify(!tipped.tipTimerRunning);
        }

        function test_paneSwitchRestartsOnlyOnNewIndex() {
            const sw = createTemporaryObject(switchComponent, root, { index: 0 });
            tryCompare(sw, "running", false, 2000);
            sw.index = 0;
            verify(!sw.running);
            compare(sw.clock, 1);
            sw.index = 1;
            verify(sw.running);
            tryCompare(sw, "clock", 1, 2000);
        }
    
        function test_segmentedControlChoosesByClickAndArrows() {
            const seg = createTemporaryObject(segmentComponent, root);
            compare(seg.currentIndex, 1);
            seg.forceActiveFocus();
            keyClick(Qt.Key_Right);
            keyClick(Qt.Key_Right); // wraps round to the first
            keyClick(Qt.Key_Left);
            compare(seg.chosen, ["system", "light", "system"]);
            mouseClick(seg, seg.width / 6, seg.height / 2);
            compare(seg.value, "light");
            compare(seg.currentIndex, 0);
        }

        function test_iconButtonIsNamedByItsTip() {
            const button = createTemporaryObject(iconButtonComponent, root);
            compare(button.Accessible.name, "Remove");
            mouseClick(button);
            compare(button.clicks, 1);
        }

        // Every control is at least 32 × 32 to hit, at its own size.
        function test_controlsAreLargeEnoughToHit_data() {
            return [
                { tag: "icon button", component: smallIconButtonComponent },
                { tag: "filled button", component: filledComponent },
                { tag: "pill button", component: pillComponent },
                { tag: "switch", component: appSwitchComponent },
                { tag: "choice chip", component: chipComponent },
                { tag: "dialog footer button", component: footerComponent, button: true }
            ];
        }
        function test_controlsAreLargeEnoughToHit(data) {
            let control = createTemporaryObject(data.component, root);
            if (data.button) {
                const row = control;
                control = null;
                for (let i = 0; i < row.children.length && !control; ++i)
                    if (row.children[i].text !== undefined)
                        control = row.children[i];
            }
            verify(control.width >= 32, data.tag + " is " + control.width + " wide");
            verify(control.height >= 32, data.tag + " is " + control.height + " high");
        }

        function test_dialogFooterSaysWhichButton() {
            const footer = createTemporaryObject(footerComponent, root);
            const buttons = [];
            for (let i = 0; i < footer.children.length; ++i)
                if (footer.children[i].text !== undefined)
                    buttons.push(footer.children[i]);
            compare(buttons.length, 2);
            compare(buttons[0].text, "Cancel");
            mouseClick(buttons[1]);
            mouseClick(buttons[0]);
            compare(footer.said, "sc");
        }
    }
}
