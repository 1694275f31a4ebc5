// Onboarding: creating an account, signing in, a refused form, and the
// keyboard reaching the password field on a short window.
#include "gallery.h"
#include "onboarding.h"

#include <QQuickItem>

namespace {

OnboardingScreen* onboarding(QQuickWindow& w) {
    OnboardingScreen* s = nullptr;
    waitFor([&] { return (s = stateOf<OnboardingScreen>(w)) != nullptr; });
    return s;
}

} // namespace

QList<Scenario> onboardingScenarios() {
    const QString P = QStringLiteral("OnboardingScreen");
    QList<Scenario> list;
    list.append({"onboarding", "create-account", P, {}, {}, [](QQuickWindow& w, FakeServices&) {
                     return onboarding(w) != nullptr;
                 }});
    list.append({"onboarding", "sign-in", P, {}, {}, [](QQuickWindow& w, FakeServices&) {
                     OnboardingScreen* s = onboarding(w);
                     if (!s)
                         return false;
                     s->setMode(OnboardingScreen::SignIn);
                     return true;
                 }});
    list.append({"onboarding", "refused", P, {}, {}, [](QQuickWindow& w, FakeServices&) {
                     OnboardingScreen* s = onboarding(w);
                     if (!s)
                         return false;
                     s->submit("Ann", "ann.example.com", "secret1");
                     return !s->errorText().isEmpty();
                 }});
    list.append({"onboarding", "password-focused", P, {}, {}, [](QQuickWindow& w, FakeServices&) {
                     if (!onboarding(w))
                         return false;
                     QQuickItem* field =
                         itemNamed(w.contentItem(), QStringLiteral("passwordField"));
                     if (!field)
                         return false;
                     field->forceActiveFocus(Qt::TabFocusReason);
                     return field->hasActiveFocus();
                 }});
    return list;
}
