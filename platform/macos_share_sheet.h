#pragma once

#include "share_sheet.h"

// The system share picker, anchored to the app's key window. Completes when
// the learner has picked a service or dismissed the picker.
class MacShareSheet : public ShareSheet {
public:
    QCoro::Task<> shareFile(QString path, QString text) override;
};
