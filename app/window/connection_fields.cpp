// The Configuration page's proxy, CA file and time-out fields, shared with every slot's
// transfer (and so with the page download, which runs on slot 1's).
#include "app/download/client_transfer.h"
#include "app/window/form1.h"

void TForm1::ConnectConnectionFields() {
    const auto hand = [this] {
        FConnectionSettings->Set({app::S(TrustedCaFile->text().trimmed()),
                                  app::S(ProxyAddress->text().trimmed()), TimeOutEdit->value()});
    };
    hand();
    for (QLineEdit* field : {ProxyAddress, TrustedCaFile})
        connect(field, &QLineEdit::textChanged, this, hand);
    connect(TimeOutEdit, &QSpinBox::valueChanged, this, hand);
}
