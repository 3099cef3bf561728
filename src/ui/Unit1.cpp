/*
 * Builds the main window in code and connects it to the conversion engine. Clicks and timer ticks
 * go from the controls to the engine, with Options() gathering the settings when a conversion
 * starts. The engine answers through the event methods, which write the status, progress and clock
 * controls and switch the window between idle and running. The timer drives the work: each tick
 * calls Engine.Tick, and Running and Paused turn it on and off. The window also remembers which
 * audio name it chose itself, so that a name typed by the user can be told apart.
 */
#include "ui/Unit1.h"

#include "platform/Text.h"

namespace {
// Labels are given -1 as their tab position. The other controls count from 0 within their parent,
// so each number must be unique there.
void Place(TControl& c, int left, int top, int width, int height, int tab) {
  c.Left = left;
  c.Top = top;
  c.Width = width;
  c.Height = height;
  c.TabOrder = tab;
}
}  // namespace

// Members are built in the order the class declares them, whatever the order of this list.
// GroupBox1 must stay declared before the three buttons that take its address as their parent.
TForm1::TForm1()
    : TForm("Form1"),
      ConvertBtn(this, "ConvertBtn"),
      StreamFileEdit(this, "StreamFileEdit"),
      AudioFileEdit(this, "AudioFileEdit"),
      VideoFileEdit(this, "VideoFileEdit"),
      Label1(this, "Label1"),
      AudioFileLabel(this, "AudioFileLabel"),
      VideoFileLabel(this, "VideoFileLabel"),
      StatusBox(this, "StatusBox"),
      TimebasePanel(this, "TimebasePanel"),
      Timer1(this, "Timer1"),
      AbortBtn(this, "AbortBtn"),
      TimePanel(this, "TimePanel"),
      Label4(this, "Label4"),
      Label5(this, "Label5"),
      ProgressBar1(this, "ProgressBar1"),
      ProgressLabel(this, "ProgressLabel"),
      MSProgCheck(this, "MSProgCheck"),
      PauseBtn(this, "PauseBtn"),
      Label6(this, "Label6"),
      SkipEdit(this, "SkipEdit"),
      GroupBox1(this, "GroupBox1"),
      ChunkCheck(&GroupBox1, "ChunkCheck"),
      PercentCheck(&GroupBox1, "PercentCheck"),
      DontSkipCheck(this, "DontSkipCheck"),
      AudioSyncCheck(this, "AudioSyncCheck"),
      AudioOffsetEdit(this, "AudioOffsetEdit"),
      ManualAudioLabel(this, "ManualAudioLabel"),
      RadioGroup1(this, "RadioGroup1"),
      SeperateFilesBtn(this, "SeperateFilesBtn"),
      SingleFileBtn(this, "SingleFileBtn"),
      TimeCheck(&GroupBox1, "TimeCheck"),
      CorruptCheck(this, "CorruptCheck"),
      Button1(this, "Button1"),
      Button2(this, "Button2") {
  Caption = "Quenby V0.32";
  ClientWidth = 523;
  ClientHeight = 435;
  Left = 192;
  Top = 108;

  Place(Button2, 168, 16, 75, 25, 21);
  Button2.SetCaption("Check MPEG");
  Button2.SetVisible(false);
  Place(Label1, 40, 32, 87, 13, -1);
  Label1.SetCaption("TyStream filename");
  Place(StreamFileEdit, 40, 48, 225, 21, 0);
  StreamFileEdit.SetText(StartStreamFileText);
  Place(VideoFileLabel, 40, 88, 73, 13, -1);
  VideoFileLabel.SetCaption("MPEG filename");
  Place(VideoFileEdit, 40, 104, 225, 21, 1);
  VideoFileEdit.SetText(StartVideoFileText);
  Place(AudioFileLabel, 40, 144, 103, 13, -1);
  AudioFileLabel.SetCaption("Audio MPEG filename");
  // Hidden, like its field below, because one file is the choice at start. No handler runs during
  // construction, so these start states must agree by hand with what SingleFileBtnClick would set.
  AudioFileLabel.SetVisible(false);
  Place(AudioFileEdit, 40, 160, 225, 21, 2);
  AudioFileEdit.SetText(StartAudioFileText);
  AudioFileEdit.SetVisible(false);
  Place(StatusBox, 40, 200, 225, 177, 3);

  Place(Label4, 272, 32, 102, 13, -1);
  Label4.SetCaption("Real time file position:");
  Place(TimePanel, 376, 28, 113, 25, 16);
  Place(Label5, 320, 60, 50, 13, -1);
  Label5.SetCaption("Timecode:");
  Place(TimebasePanel, 376, 56, 113, 25, 15);
  // A fixed-pitch font keeps the digits in place while the two clocks change.
  for (TPanel* panel : {&TimePanel, &TimebasePanel}) {
    panel->Font.Name = "Fixedsys";
    panel->Font.FixedPitch = true;
  }

  Place(RadioGroup1, 288, 96, 129, 57, 18);
  RadioGroup1.Caption = "Output";
  Place(SingleFileBtn, 296, 112, 113, 17, 4);
  SingleFileBtn.SetCaption("One MPEG file");
  SingleFileBtn.SetChecked(true);
  Place(SeperateFilesBtn, 296, 129, 113, 17, 5);
  SeperateFilesBtn.SetCaption("Separate A/V files");
  Place(CorruptCheck, 432, 112, 81, 17, 19);
  CorruptCheck.SetCaption("Corrupt file");
  CorruptCheck.Hint = "Causes single file to play in media player for some reason.";
  Place(Button1, 424, 144, 75, 25, 20);
  Button1.SetCaption("Button1");
  Button1.SetVisible(false);
  Place(DontSkipCheck, 288, 168, 153, 17, 6);
  DontSkipCheck.SetCaption("Don't skip invalid chunks");
  Place(MSProgCheck, 288, 192, 161, 17, 7);
  MSProgCheck.SetCaption("Microsoft style progress bar");
  Place(AudioSyncCheck, 288, 216, 121, 17, 8);
  AudioSyncCheck.SetCaption("Auto-sync audio");
  Place(ManualAudioLabel, 312, 240, 96, 13, -1);
  ManualAudioLabel.SetCaption("Manual audio offset:");
  ManualAudioLabel.Hint = "Number of audio packets to remove from beginning";
  Place(AudioOffsetEdit, 416, 236, 49, 21, 9);
  AudioOffsetEdit.SetText("0");
  // Copied from the label, so the label's hint has to be set first.
  AudioOffsetEdit.Hint = ManualAudioLabel.Hint;

  Place(GroupBox1, 392, 268, 97, 69, 11);
  // Left and Top of these three buttons are relative to the group box: 8, 10 here is 400, 278 in
  // the window.
  Place(ChunkCheck, 8, 10, 81, 17, 0);
  ChunkCheck.SetCaption("Chunks");
  ChunkCheck.SetChecked(true);
  Place(PercentCheck, 8, 29, 81, 17, 1);
  PercentCheck.SetCaption("Percent");
  Place(TimeCheck, 8, 48, 80, 17, 2);
  TimeCheck.SetCaption("Min : Sec");
  Place(Label6, 288, 298, 40, 13, -1);
  Label6.SetCaption("Skip first");
  Place(SkipEdit, 336, 294, 49, 21, 10);
  // A plain number, which suits the chunk unit checked above; the time unit would want a colon.
  SkipEdit.SetText("0");

  Place(ConvertBtn, 288, 352, 65, 25, 12);
  ConvertBtn.SetCaption("Convert");
  ConvertBtn.Default = true;
  Place(PauseBtn, 360, 352, 65, 25, 13);
  PauseBtn.SetCaption("Pause");
  PauseBtn.SetEnabled(false);
  Place(AbortBtn, 432, 352, 65, 25, 14);
  AbortBtn.SetCaption("Abort");
  AbortBtn.SetEnabled(false);

  Place(ProgressLabel, 32, 400, 17, 13, -1);
  ProgressLabel.SetCaption("0%");
  ProgressLabel.Font.Bold = true;
  ProgressLabel.Alignment = TAlignment::RightJustify;
  Place(ProgressBar1, 56, 400, 417, 16, 17);
  Timer1.Interval = 1;
  // Off until the engine reports a run through Running(true). An idle window therefore never ticks
  // the engine.
  Timer1.SetEnabled(false);

  // Bound after the start values are set, so that no handler runs at creation.
  ConvertBtn.OnClick = [this](TObject* s) { ConvertBtnClick(s); };
  // Each handler holds a pointer to this form, so the form has to stay where it was built.
  Timer1.OnTimer = [this](TObject* s) { Timer1Timer(s); };
  AbortBtn.OnClick = [this](TObject* s) { AbortBtnClick(s); };
  OnClose = [this](TObject* s, TCloseAction& a) { FormClose(s, a); };
  PauseBtn.OnClick = [this](TObject* s) { PauseBtnClick(s); };
  AudioSyncCheck.OnClick = [this](TObject* s) { AudioSyncCheckClick(s); };
  SingleFileBtn.OnClick = [this](TObject* s) { SingleFileBtnClick(s); };
  // Shares its handler with the button above, since the handler looks at which one is checked.
  SeperateFilesBtn.OnClick = [this](TObject* s) { SingleFileBtnClick(s); };
  TimeCheck.OnClick = [this](TObject* s) { TimeCheckClick(s); };
  PercentCheck.OnClick = [this](TObject* s) { PercentCheckClick(s); };
  ChunkCheck.OnClick = [this](TObject* s) { ChunkCheckClick(s); };
  Button1.OnClick = [this](TObject* s) { Button1Click(s); };
  Button2.OnClick = [this](TObject* s) { Button2Click(s); };
  StreamFileEdit.OnTextChange = [this](TObject* s) { StreamFileEditChange(s); };
  // The progress style may change while a conversion runs.
  MSProgCheck.OnClick = [this](TObject*) { Engine.SetMicrosoftProgress(MSProgCheck.Checked()); };
}

// Members go in reverse order of declaration, so Engine is destroyed while the controls its events
// write still exist.
TForm1::~TForm1() = default;

// Gathers the settings from the controls and from the public members that have no control, such as
// the stop position and the captions. Amounts are passed on as typed, without being checked here.
ConversionOptions TForm1::Options() const {
  ConversionOptions o;
  o.Recording = StreamFileEdit.Text();
  o.Video = VideoFileEdit.Text();
  o.Separate = SeperateFilesBtn.Checked();
  o.OutputContainer = OutputContainer;
  // For a single file the audio name stays unset, even though the hidden field still holds text.
  if (o.Separate) o.Audio = AudioFileEdit.Text();
  // True only while the field holds the name the window gave it. A typed name, or the untouched
  // start text, does not count as following.
  o.AudioFollows = o.Separate && o.Audio == followedAudio_;
  // The first checked button decides; with none checked the unit is None.
  o.Unit = ChunkCheck.Checked()     ? StartUnit::Chunks
           : PercentCheck.Checked() ? StartUnit::Percent
           : TimeCheck.Checked()    ? StartUnit::Time
                                    : StartUnit::None;
  o.SkipAmount = SkipEdit.Text();
  o.StopUnit = StopUnit;
  o.StopAmount = StopAmount;
  // The box is worded the other way round: checking "Don't skip invalid chunks" turns the repair
  // off.
  o.RepairTimeline = !DontSkipCheck.Checked();
  o.AutoSync = AudioSyncCheck.Checked();
  o.AudioOffset = AudioOffsetEdit.Text();
  o.FixedFirstPacket = CorruptCheck.Checked();
  o.Captions = CaptionsWanted;
  o.Sidecars = SidecarsWanted;
  o.KeepUnfinished = KeepUnfinished;
  // A naming template's folders are made as the outputs need them.
  o.MakeFolders = !NameTemplate.empty();
  return o;
}

// Removes what an earlier run left in the list, the progress display and both clocks.
void TForm1::Started() {
  StatusBox.Clear();
  ProgressLabel.SetCaption("0%");
  ProgressBar1.SetPosition(0);
  TimePanel.SetCaption("");
  TimebasePanel.SetCaption("");
}

void TForm1::Progress(int64_t percent) {
  ProgressLabel.SetCaption(IntToStr(percent) + "%");
  ProgressBar1.SetPosition(percent);
}

void TForm1::Clock(uint32_t pts) {
  // Eight hex digits hold any 32-bit value, so the raw timestamp is shown whole beside its
  // readable form.
  TimebasePanel.SetCaption(IntToHex(pts, 8));
  TimePanel.SetCaption(ClockText(pts));
}

// MSProgCheck is left out on purpose, as its setting may change during a run. A new option that a
// conversion reads belongs in this list.
void TForm1::LockOptions(bool locked) {
  for (TControl* c : std::initializer_list<TControl*>{
           &StreamFileEdit, &VideoFileEdit, &AudioFileEdit, &SkipEdit, &ChunkCheck, &PercentCheck,
           &TimeCheck, &SingleFileBtn, &SeperateFilesBtn, &DontSkipCheck, &AudioSyncCheck,
           &CorruptCheck})
    c->SetEnabled(!locked);
  // Handled apart from the list because it depends on auto-sync as well. Enabling it with the
  // others after a run would open the manual offset while auto-sync is checked.
  AudioOffsetEdit.SetEnabled(!locked && !AudioSyncCheck.Checked());
  // A label is greyed with its field.
  for (TControl* c : std::initializer_list<TControl*>{&Label1, &VideoFileLabel, &AudioFileLabel,
                                                      &Label6, &ManualAudioLabel})
    c->SetEnabled(!locked);
}

// Convert is available only when idle, Abort and Pause only during a run.
void TForm1::Running(bool running) {
  LockOptions(running);
  ConvertBtn.SetEnabled(!running);
  AbortBtn.SetEnabled(running);
  PauseBtn.SetEnabled(running);
  // A run can end while it is paused; without this the button would still say "Resume" at the next
  // start.
  if (!running) PauseBtn.SetCaption("Pause");
  Timer1.SetEnabled(running);
}

// Stopping the timer is what holds the work on this side. Abort and the pause button stay enabled,
// so a paused run can still be ended or resumed.
void TForm1::Paused(bool paused) {
  Timer1.SetEnabled(!paused);
  PauseBtn.SetCaption(paused ? "Resume" : "Pause");
}

void TForm1::AudioRenamed(const std::string& path) {
  // Both must change together. If only the field changed, its text would look typed by the user
  // and would stop following the recording.
  followedAudio_ = path;
  AudioFileEdit.SetText(path);
}

// The options are gathered at the click and handed over as one value.
void TForm1::ConvertBtnClick(TObject*) { Engine.Convert(Options()); }
void TForm1::Timer1Timer(TObject*) { Engine.Tick(); }
void TForm1::AbortBtnClick(TObject*) { Engine.Abort(); }
// Closing the window ends a running conversion. The close action is left as the caller set it.
void TForm1::FormClose(TObject*, TCloseAction&) { Engine.Abort(); }
// Serves for resuming too: the caption changes between the two words, but the handler stays the
// same.
void TForm1::PauseBtnClick(TObject*) { Engine.Pause(); }
// This button and the next start hidden. Their handlers pass the path fields straight to the
// engine and ignore the other options.
void TForm1::Button1Click(TObject*) {
  Engine.CopyExcerpt(StreamFileEdit.Text(), VideoFileEdit.Text());
}
void TForm1::Button2Click(TObject*) { Engine.CheckProgramStream(StreamFileEdit.Text()); }

// The pointers refer to members of this form and are valid only as long as it lives. A control
// added to the class has to be added here at the same place.
std::vector<TControl*> TForm1::AllControls() {
  return {&ConvertBtn,      &StreamFileEdit,   &AudioFileEdit, &VideoFileEdit,    &Label1,
          &AudioFileLabel,  &VideoFileLabel,   &StatusBox,     &TimebasePanel,    &Timer1,
          &AbortBtn,        &TimePanel,        &Label4,        &Label5,           &ProgressBar1,
          &ProgressLabel,   &MSProgCheck,      &PauseBtn,      &Label6,           &SkipEdit,
          &GroupBox1,       &ChunkCheck,       &PercentCheck,  &DontSkipCheck,    &AudioSyncCheck,
          &AudioOffsetEdit, &ManualAudioLabel, &RadioGroup1,   &SeperateFilesBtn, &SingleFileBtn,
          &TimeCheck,       &CorruptCheck,     &Button1,       &Button2};
}
