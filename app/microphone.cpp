#include "microphone.h"
#include "navigator.h"
#include "services.h"

namespace {

const QString kId = QStringLiteral("microphone");
const QString kName = QStringLiteral("microphoneName");

void forget() {
    Services::settings().remove(kId);
    Services::settings().remove(kName);
}

} // namespace

QString microphoneFallbackNotice(const QString& lostName) {
    return QStringLiteral("“%1” is no longer connected — recording from the system default.")
        .arg(lostName);
}

void restoreMicrophone() {
    AudioRecorder& recorder = Services::recorder();
    recorder.onFallback = [](const QString& lostName) {
        forget();
        showNotice(microphoneFallbackNotice(lostName));
    };
    const QString id = Services::settings().getString(kId).value_or(QString());
    recorder.setInput(id, Services::settings().getString(kName).value_or(QString()));
}

void chooseMicrophone(const QString& id, const QString& name) {
    if (id.isEmpty()) {
        forget();
    } else {
        Services::settings().setString(kId, id);
        Services::settings().setString(kName, name);
    }
    Services::recorder().setInput(id, name);
}
