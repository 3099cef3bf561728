#include "ui/Unit1.h"

void TForm1::ConvertBtnClick(TObject*) {}
void TForm1::Timer1Timer(TObject*) {}
void TForm1::AbortBtnClick(TObject*) {}
void TForm1::FormClose(TObject* Sender, TCloseAction&) { AbortBtnClick(Sender); }
void TForm1::PauseBtnClick(TObject*) {}
