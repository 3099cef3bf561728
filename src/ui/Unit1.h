// The main window: its 34 controls with their start values, its twelve handlers, and the
// engine its conversions run on.
#pragma once

#include "engine/ConversionEngine.h"
#include "platform/Controls.h"

// The path fields' texts at start.
inline constexpr char StartStreamFileText[] = "c:\\video\\TiVo\\TyStream.ty";
inline constexpr char StartVideoFileText[] = "c:\\video\\TiVo\\Video.mpg";
inline constexpr char StartAudioFileText[] = "c:\\video\\TiVo\\Audio.mpg";

class TForm1 : public TForm, private ConversionEvents {
 public:
  TForm1();
  ~TForm1() override;

  TButton ConvertBtn;
  TEdit StreamFileEdit;
  TEdit AudioFileEdit;
  TEdit VideoFileEdit;
  TLabel Label1;
  TLabel AudioFileLabel;
  TLabel VideoFileLabel;
  TListBox StatusBox;
  TPanel TimebasePanel;
  TTimer Timer1;
  TButton AbortBtn;
  TPanel TimePanel;
  TLabel Label4;
  TLabel Label5;
  TProgressBar ProgressBar1;
  TLabel ProgressLabel;
  TCheckBox MSProgCheck;
  TButton PauseBtn;
  TLabel Label6;
  TEdit SkipEdit;
  TGroupBox GroupBox1;
  TRadioButton ChunkCheck;
  TRadioButton PercentCheck;
  TCheckBox DontSkipCheck;
  TCheckBox AudioSyncCheck;
  TEdit AudioOffsetEdit;
  TLabel ManualAudioLabel;
  TRadioGroup RadioGroup1;
  TRadioButton SeperateFilesBtn;
  TRadioButton SingleFileBtn;
  TRadioButton TimeCheck;
  TCheckBox CorruptCheck;
  TButton Button1;
  TButton Button2;

  void ConvertBtnClick(TObject* Sender);
  void Timer1Timer(TObject* Sender);
  void AbortBtnClick(TObject* Sender);
  void FormClose(TObject* Sender, TCloseAction& Action);
  void PauseBtnClick(TObject* Sender);
  void AudioSyncCheckClick(TObject* Sender);
  void SingleFileBtnClick(TObject* Sender);
  void TimeCheckClick(TObject* Sender);
  void PercentCheckClick(TObject* Sender);
  void ChunkCheckClick(TObject* Sender);
  void Button1Click(TObject* Sender);
  void Button2Click(TObject* Sender);
  // The outputs follow the recording while they hold their start texts or a name they took
  // from it: the recording's name in its folder, .mpg for one file, .m2v and .mp2 for two.
  void StreamFileEditChange(TObject* Sender);
  // The audio file named beside the video file, after it (.mp2, or .ac3 as the recording's
  // audio turns out to be), when the video file is named and the audio file is not.
  void NameAudioAfterVideo();
  // The output's label and the one-file button name what the container writes: the MPEG words
  // for a program stream and for separate files, plain ones for the other containers.
  void ShowOutputWords();

  // Every control of the window, in declaration order.
  std::vector<TControl*> AllControls();
  // What the controls ask a conversion to do, read once.
  ConversionOptions Options() const;
  // Where a conversion's captions go; the form has no control for it, a front end chooses.
  CaptionsPlace CaptionsWanted = CaptionsPlace::Automatic;
  // The sidecars beside a conversion's output; a front end chooses.
  SidecarChoice SidecarsWanted;
  // False for the conversions of a batch or a queue: an unfinished one keeps no file.
  bool KeepUnfinished = true;
  // The container of one file; none: the one the output's name asks for. The outputs that
  // follow the recording take its extension.
  std::optional<Container> OutputContainer;
  // The names of outputs the window names itself, as --name takes them; empty: the recording's.
  std::string NameTemplate;
  // Where a conversion stops, as typed, and its unit; None or empty: at the recording's end.
  // The form has no control for it: a front end places the field.
  StartUnit StopUnit = StartUnit::None;
  std::string StopAmount;

  // Made after the controls, which its events write.
  ConversionEngine Engine{static_cast<ConversionEvents&>(*this)};

 private:
  // The engine's events, shown in the controls.
  void Started() override;
  void Status(const std::string& line) override { StatusBox.Add(line); }
  void Stopped(const std::string& reason) override { StatusBox.Add(StoppedLine(reason)); }
  void Progress(int64_t percent) override;
  void Clock(uint32_t pts) override;
  void Running(bool running) override;
  void Paused(bool paused) override;
  void AudioRenamed(const std::string& path) override;
  // While a conversion runs, the fields and options it has read stay as they were read.
  void LockOptions(bool locked);

  void FollowRecording();
  std::string followedVideo_, followedAudio_;  // what the output fields hold while they follow
};
