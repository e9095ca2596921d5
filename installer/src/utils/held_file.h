// A program file held open so that what was checked is what a child starts
// from.
//
// While the object holds a file:
//   Windows: the handle is open for reading and shares reading only, so no
//            other process can open the file for writing, rename it or
//            delete it (each such attempt fails with a sharing violation).
//   POSIX:   the descriptor names the file's bytes, not its path: a rename or
//            a replacement of the path afterwards does not change what the
//            descriptor reads or what a child started from it runs.
// DigestHex reads the bytes through the held handle, so a check made with it
// covers exactly the file a child is then started from
// (PipedProcess::Start with a HeldFile).
//
//   Utils::HeldFile program;
//   program.Open(path);                       // throws Utils::Exception
//   if (program.DigestHex(Digest::Algorithm::kMd5) != expected) ...  // refuse to run it
//   child.Start(command_line, program);
//
// One thread uses an object at a time.
#pragma once

#include <memory>
#include <string>

#include "utils/digest.h"
#include "utils/exception.h"

namespace Utils {

class HeldFile {
 public:
  HeldFile();
  ~HeldFile();
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;

  // Opens |path| for reading and holds it; a file held before is let go
  // first. Throws Utils::Exception when the file cannot be opened (missing,
  // not a regular file, or on Windows open for writing elsewhere).
  void Open(const std::wstring& path);
  // Lets the file go.
  void Close();

  bool is_open() const;
  // The path given to Open.
  const std::wstring& path() const { return path_; }

  // The lower-case hexadecimal digest of the file's bytes, read through the
  // held handle from the first byte; empty when nothing is held or a read
  // fails.
  std::string DigestHex(Digest::Algorithm algorithm);

  class Impl;  // the platform's handle, defined by the backend
  Impl& impl() const { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
  std::wstring path_;
};

}  // namespace Utils
