// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT
#pragma once

#include "ui/port_map.h"

#include <QDialog>

#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QTreeWidget;

namespace ui {

// "Device for Com1": the serial ports found (device, stable name, description, serial
// number) and a free path field. Accepting gives the chosen device; "Automatic" gives an
// empty one, which hands the Com back to the ports found.
class PortDialog : public QDialog
{
    Q_OBJECT

public:
    PortDialog(int index, const PortMap &map, QWidget *parent = nullptr);

    QString device() const;
    // The Com's own line settings as chosen here: a rate (none: the rate list's), the
    // framing and the flow control.
    std::optional<int> rate() const;
    serial::Framing framing() const;
    serial::Flow flow() const;

    // OK with a device that does not exist, is no terminal or is no well-formed network line
    // asks before keeping it.
    void accept() override;

    QTreeWidget *Ports;
    QLineEdit *Path;
    QLineEdit *Rate;
    QComboBox *DataBits;
    QComboBox *Parity;
    QComboBox *StopBits;
    QComboBox *Flow;

private:
    int m_index = 0;
    bool m_automatic = false;
};

} // namespace ui
