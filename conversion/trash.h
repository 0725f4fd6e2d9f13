// Moving a file to the desktop's Trash in the freedesktop.org layout that
// file managers share: the file goes into the trash's files/ folder and
// a .trashinfo file of the same name in info/ tells where it came from and
// when it was deleted, so a file manager can put it back.
#ifndef SKALIVO_CONVERSION_TRASH_H_
#define SKALIVO_CONVERSION_TRASH_H_

#include <string>

namespace skalivo {

// Where the home trash lies: $XDG_DATA_HOME/Trash, or ~/.local/share/Trash
// when XDG_DATA_HOME is not an absolute path. Empty when neither it nor HOME
// is known.
std::string HomeTrashFolder();

// Moves the regular file (or symbolic link) at `path` into a trash on the
// same file system, without copying: the home trash when the file lies on
// the home trash's file system; else, at the top folder of the file's file
// system, $topdir/.Trash/$uid when $topdir/.Trash is a real folder with the
// sticky bit, or $topdir/.Trash-$uid. The trash's folders are made (mode
// 0700) as needed; a folder of the trash that is a symbolic link is not used.
// The name in the trash is the file's own name, or, when that is taken, the
// name with ".2", ".3", ... before its extension ("a.2.jpg"); its .trashinfo file is made first and
// exclusively, so two movers never take one name.
// Returns true when the file is in the trash. Returns false with `*error`
// (when given) holding an errno value, and the file where it was, when it
// cannot be moved: it does not exist, is a folder, or no trash on its file
// system can be made. The file is never copied, and never removed instead.
// Any thread.
bool MoveToTrash(const std::string& path, int* error = nullptr);

// `path` as a .trashinfo's Path value: every byte percent-encoded except the
// unreserved characters of a URI and "/". Pure.
std::string TrashInfoPathValue(const std::string& path);

}  // namespace skalivo

#endif  // SKALIVO_CONVERSION_TRASH_H_
