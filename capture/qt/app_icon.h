// The station's application icon, drawn rather than shipped as a file.
#pragma once

#include <QIcon>

QIcon applicationIcon();
