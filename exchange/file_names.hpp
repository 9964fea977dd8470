// Names of exported note files: safe on every desktop system and distinct even where a file
// system ignores case or Unicode normalization.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_set>

namespace plim::exchange {

// The longest file name an export writes, in bytes (well under every system's limit, and short
// enough for the paths of older Windows programs).
inline constexpr std::size_t kMaxFileNameBytes = 200;
// The extension of every exported note file.
inline constexpr char kNoteExtension[] = ".md";

// The title made into a file name stem of at most max_bytes bytes (cut between user-perceived
// characters, never inside one, nor inside an emoji sequence or a letter with its accents):
// ill-formed UTF-8 becomes U+FFFD; control characters become spaces; '/', '\\', '<',
// '>', ':', '"', '|', '?' and '*' become '_'; dots and white space at the start, and dots and
// spaces at the end, are dropped; a name Windows keeps for a device (CON, PRN, AUX, NUL, COM0-9,
// LPT0-9, CONIN$, CONOUT$, any case, also before an extension) gets '_' after that word. What is
// left empty becomes "Untitled".
std::string safe_stem(std::string_view title, std::size_t max_bytes);

// Whether name has the shape of a name NameAssigner gives out, so that an export may have written
// a file under it: a plain entry of a folder (no '/', no NUL) ending in kNoteExtension, not
// hidden (no leading dot), at most kMaxFileNameBytes bytes.
bool could_be_note_file_name(std::string_view name);

// The key under which two names are the same file on a file system that ignores case and
// Unicode normalization: the NFKC case fold (a little wider than any such file system, so a
// clash is never missed).
std::string collision_key(std::string_view name);

// Gives out file names "<stem>.md", "<stem> (2).md", "<stem> (3).md", … that differ from every
// name given before and from the names it was told are taken, by collision_key. The same titles
// asked in the same order always get the same names. Not thread-safe.
class NameAssigner {
 public:
  // Keeps name (a file that must not be replaced) from being given out.
  void reserve(std::string_view name);
  // The first free name for the title; it is taken from now on.
  std::string take(std::string_view title);

 private:
  std::unordered_set<std::string> taken_;  // collision keys
};

}  // namespace plim::exchange
