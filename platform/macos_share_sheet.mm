#include "macos_share_sheet.h"
#include "service_unavailable.h"

#include <QCoroSignal>
#include <QObject>
#include <QPointer>

#import <AppKit/AppKit.h>

// Tells the Qt side when the picker is done, whichever way it ended.
class PickerDone : public QObject {
    Q_OBJECT
signals:
    void finished();
};

@interface VelorinPickerDelegate
    : NSObject <NSSharingServicePickerDelegate, NSSharingServiceDelegate>
@property(nonatomic, assign) PickerDone* done;
@end

@implementation VelorinPickerDelegate
- (void)sharingServicePicker:(NSSharingServicePicker*)picker
     didChooseSharingService:(NSSharingService*)service {
    Q_UNUSED(picker);
    if (!service)
        emit self.done->finished(); // dismissed
    else
        service.delegate = self;
}
- (void)sharingService:(NSSharingService*)service didShareItems:(NSArray*)items {
    Q_UNUSED(service);
    Q_UNUSED(items);
    emit self.done->finished();
}
- (void)sharingService:(NSSharingService*)service
    didFailToShareItems:(NSArray*)items
                  error:(NSError*)error {
    Q_UNUSED(service);
    Q_UNUSED(items);
    Q_UNUSED(error);
    emit self.done->finished();
}
@end

QCoro::Task<> MacShareSheet::shareFile(QString path, QString text) {
    NSWindow* window = [NSApp keyWindow];
    if (!window)
        throw ServiceUnavailable(QStringLiteral("No window to show the share picker in."));
    PickerDone done;
    VelorinPickerDelegate* delegate = [[VelorinPickerDelegate alloc] init];
    delegate.done = &done;
    NSArray* items = @[ [NSURL fileURLWithPath:path.toNSString()], text.toNSString() ];
    NSSharingServicePicker* picker = [[NSSharingServicePicker alloc] initWithItems:items];
    picker.delegate = delegate;
    NSView* view = window.contentView;
    const NSRect anchor = NSMakeRect(NSMidX(view.bounds), NSMidY(view.bounds), 1, 1);
    [picker showRelativeToRect:anchor ofView:view preferredEdge:NSRectEdgeMinY];
    co_await qCoro(&done, &PickerDone::finished);
    picker.delegate = nil;
}

#include "macos_share_sheet.moc"
