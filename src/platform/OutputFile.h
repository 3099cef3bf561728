// One file of an output, written under a temporary name beside its own and given its name only
// when the conversion ends with it: nothing half-done ever stands under a finished output's name.
#pragma once

#include <string>

#include "platform/Files.h"

class OutputFile {
 public:
  OutputFile() = default;
  explicit OutputFile(std::string name) : name_(std::move(name)) {}

  void Name(const std::string& name) { name_ = name; }
  // The output's own name.
  const std::string& Name() const { return name_; }
  // Where its bytes are: the temporary name until Commit. A device or a pipe (standard output)
  // is written in place, under its own name.
  const std::string& Path() const { return temporary_.empty() ? name_ : temporary_; }
  // Creates the file, as a new one. Invalid when it cannot be: LastFileErrorText() tells why.
  THandle Create();
  bool Created() const { return created_; }
  bool Committed() const { return committed_; }
  // Gives the written file its name; without `replace` an existing file of that name stays and
  // this fails ("File exists"). True when nothing is left to do.
  bool Commit(bool replace);
  // Removes what was written under the temporary name.
  void Discard();

 private:
  std::string name_;
  std::string temporary_;
  bool created_ = false;
  bool committed_ = false;
};
