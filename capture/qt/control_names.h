// Every widget of the station's windows carries its control id as its object name
// ("id1000"), so handlers, worker threads and tests address it by id.
#pragma once

#include <QString>
#include <QWidget>

inline QString controlName(int controlId) { return QStringLiteral("id%1").arg(controlId); }

template <class Widget>
Widget* tagControl(Widget* widget, int controlId)
{
    widget->setObjectName(controlName(controlId));
    return widget;
}

// The child of `root` with that id and type, or null.
template <class Widget = QWidget>
Widget* findControl(const QWidget* root, int controlId)
{
    return root->findChild<Widget*>(controlName(controlId));
}
