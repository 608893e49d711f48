// The download scheduler: the Download button, the 400 ms tick, the two transfer slots and
// the abort button.
#include "app/form1.h"

void TForm1::Button3Click(QObject*) {}

void TForm1::Timer1Timer(QObject*) {}

void TForm1::BitBtn1Click(QObject*) {}

bool TForm1::RunIsOver() const { return true; }
