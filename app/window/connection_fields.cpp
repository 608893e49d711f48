// The Configuration page's proxy and CA file fields, handed to both slots' transfers (and so
// to the page download, which runs on slot 1's).
#include "app/download/client_transfer.h"
#include "app/window/form1.h"

void TForm1::ConnectConnectionFields() {
    const auto hand = [this] {
        const app::TConnectionSettings settings{app::S(TrustedCaFile->text().trimmed()),
                                                app::S(ProxyAddress->text().trimmed())};
        for (app::TClientTransfer* transfer : FClientTransfers)
            transfer->SetConnectionSettings(settings);
    };
    hand();
    for (QLineEdit* field : {ProxyAddress, TrustedCaFile})
        connect(field, &QLineEdit::textChanged, this, hand);
}
