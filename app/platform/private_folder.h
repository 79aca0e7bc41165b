#pragma once

#include <QByteArray>
#include <QString>

// The user's private folder for files that must not sit in a shared temporary folder
// (connection files, downloaded programs): mode 0700, owned by the user, never a symbolic link.
// Every launch or download gets a fresh sub-folder of its own, so two runs never share a file
// and nothing can be planted under a name the app is about to use.
namespace PrivateFolder {

// The folder (setting CLOUDNORVALE_PRIVATE_DIR, else "$XDG_RUNTIME_DIR/cloudnorvale", else
// the user's cache folder + "/cloudnorvale/tmp"), created or put right on first use. Throws
// ErroApp when it cannot be made private (another owner, a link, no room).
QString caminho();
// A new, empty 0700 sub-folder whose name starts with `prefixo`, held as in use until
// `removerComPasta` removes it. Throws ErroApp.
QString novaSubpasta(const QString& prefixo);
// At start-up: removes what earlier runs left of downloads and program copies (their sub-folders
// "recebido-" and "programa-" that no running instance holds, and the files in them); nothing
// else of the folder. Throws ErroApp when the folder cannot be made private.
void removerRestos();
// Writes `bytes` to a file that must not exist yet (never follows a link), with `modo`.
// False on any failure; a partly written file is removed.
bool gravarNovo(const QString& arquivo, const QByteArray& bytes, int modo);
// Removes the file, then its folder when that is a sub-folder of the private folder and empty.
// False when the file was there and could not be removed.
bool removerComPasta(const QString& arquivo);

}  // namespace PrivateFolder
