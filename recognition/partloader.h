#pragma once

#include <QObject>
#include <QString>

namespace quillory {

// The recognitions' parts that bring heavy libraries (FFmpeg, Tesseract,
// OpenCV, Poppler) are plugins of their own, quillory_NAME.so, loaded the
// first time a task needs one: a recording never maps OpenCV, a picture never
// FFmpeg. Each is checked as the program checks the recognitions plugin
// (interface and header digest) before any of its code runs, and stays
// loaded. Thread-safe; a failure is tried again on the next call.

// The part called name, as T (an interface declared with Q_DECLARE_INTERFACE).
// Throws Error naming the file when it is missing or of another build.
QObject* loadPart(const QString& name, const char* iid);
template <typename T> T& part(const QString& name)
{
    return *qobject_cast<T*>(loadPart(name, qobject_interface_iid<T*>()));
}

// The folder the parts lie in: the build tree's when this code lies in the
// build tree it was built in, else the folder of the module it was loaded
// from (the installed plugin's). Never from the environment.
QString partsFolder();

// The models of this build: the build tree's models/ when this code lies in
// the build tree, else share/quillory/models/ under the installation prefix
// the plugin sits in.
QString installedModelsDir();

} // namespace quillory
