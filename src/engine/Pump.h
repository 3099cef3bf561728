// The chunk pump: one tick of Timer1 moves the conversion on by one chunk.
#pragma once

#include <cstdint>
#include <string>

inline constexpr int32_t ProgressPeriod = 9;

struct PumpCounters {
  int32_t TickCount = 0;  // carries over from one conversion to the next
};

extern PumpCounters Pump;

// The percentage shown for `numerator` MiB converted of the recording.
int64_t ProgressPercent(uint32_t numerator, uint32_t fileSizeMiB, uint64_t fileSizeBytes,
                        bool microsoftStyle);

// Ends the conversion: stops the timer, sets the buttons idle, writes what is still on
// its way to the files, the end code when asked to (one-file mode only), and closes every
// file. False when a write failed; the "File error" box has said so.
bool EndConversion(bool writeEndCode);

// Ends the conversion after a failed read of the recording: what was converted stays
// playable (end code in one-file mode), then the "File error" box tells why. No "Done.".
void EndConversionOnReadError();

// The status line of a conversion that ends before the end of the recording.
void ReportStop(const std::string& reason);
// The line after "Done.": the outputs with their sizes, and how long the pictures last.
std::string OutputSummary();
// Enables again the fields and options that a conversion keeps as it read them.
void UnlockOptions();
