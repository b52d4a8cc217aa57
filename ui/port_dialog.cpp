// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT
#include "ui/port_dialog.h"

#include "engine/adapter.h"
#include "ui/vcl/trouble.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace ui {

// Lets the user choose the device behind one Com and the settings of its line. The constructor
// fills the widgets from the port map, which it only reads; nothing is written back to it, and the
// choice is read from device, rate, framing and flow. OK, a double click on a port and the
// Automatic button all end in accept, which checks the entries and may keep the dialog open. The
// automatic choice is expressed as an empty device name. The index counts from 0, the Com number
// shown from 1.
PortDialog::PortDialog(int index, const PortMap &map, QWidget *parent)
    : QDialog(parent), m_index(index)
{
    setObjectName(QStringLiteral("PortDialog"));
    setWindowTitle(tr("Device for Com%1").arg(index + 1));
    auto *layout = new QVBoxLayout(this);

    auto *found = new QLabel(tr("Serial ports found on this machine:"), this);
    layout->addWidget(found);
    Ports = new QTreeWidget(this);
    Ports->setObjectName(QStringLiteral("Ports"));
    Ports->setRootIsDecorated(false);
    Ports->setHeaderLabels(
        {tr("Device"), tr("Stable name"), tr("Description"), tr("Serial number"), tr("Driver")});
    // The first usable row becomes the current one without being selected, so the configured
    // device in the path field stays as it is.
    QTreeWidgetItem *first = nullptr;
    for (const FoundPort &p : map.found()) {
        // The system console is listed so that the user sees why it cannot be chosen. Its row gets
        // an empty adapter, and AdapterOf is not asked about it.
        const QString description
            = p.systemConsole ? tr("system console, not usable") : p.description;
        // The driver and what it cannot report, from sysfs: the device is not opened.
        const engine::Adapter adapter
            = p.systemConsole ? engine::Adapter{} : engine::AdapterOf(p.device.toStdString());
        const QString limits = QString::fromStdString(engine::AdapterLimits(adapter));
        auto *row = new QTreeWidgetItem(Ports,
                                        {p.device, p.stableName, description, p.serialNumber,
                                         QString::fromStdString(engine::AdapterName(adapter))});
        // Column 4 is the driver. What it cannot report is given as a tooltip and also as an
        // accessible description, so that a screen reader can get at it.
        if (!limits.isEmpty()) {
            row->setToolTip(4, limits);
            row->setData(4, Qt::AccessibleDescriptionRole, limits);
        }
        // The name to be used is kept behind the first column, whose visible text is the plain
        // device. The selection handler copies this name into the path field.
        row->setData(0, Qt::UserRole, p.preferredName());
        if (p.systemConsole)
            row->setFlags(row->flags() & ~(Qt::ItemIsEnabled | Qt::ItemIsSelectable));
        else if (!first)
            first = row;
    }
    // The keyboard lands on a port that can be used, never on the console.
    if (first)
        Ports->setCurrentItem(first, 0, QItemSelectionModel::NoUpdate);
    Ports->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    found->setBuddy(Ports);
    layout->addWidget(Ports);

    auto *pathLabel
        = new QLabel(tr("&Device (a stable name from /dev/serial/by-id is best):"), this);
    layout->addWidget(pathLabel);
    // Starts with what is configured for this Com, which can differ from the device in effect for
    // this run. An empty field stands for the automatic choice, as the placeholder says.
    Path = new QLineEdit(map.configured(index), this);
    Path->setObjectName(QStringLiteral("Path"));
    Path->setPlaceholderText(tr("chosen automatically"));
    pathLabel->setBuddy(Path);
    layout->addWidget(Path);
    // A selection by the user fills the field; the current row the list takes by itself when
    // it gets the focus does not overwrite what the field holds.
    connect(Ports, &QTreeWidget::itemSelectionChanged, this, [this] {
        // Clearing the selection leaves the field alone, so a typed path is not wiped.
        const auto selected = Ports->selectedItems();
        if (!selected.isEmpty())
            Path->setText(selected.first()->data(0, Qt::UserRole).toString());
    });
    // The first click of the pair has already selected the row and so filled the path field that
    // accept reads.
    connect(Ports, &QTreeWidget::itemDoubleClicked, this, &QDialog::accept);

    // The command line and the environment win over the file: say so rather than let a
    // choice look ignored.
    const ComAssignment now = map.resolve(index);
    // The note only informs; the fields stay usable. Each number appears twice in a text and one
    // arg call fills both places: index 0 gives Com1 and --com1.
    if (now.source == PortSource::CommandLine || now.source == PortSource::Environment) {
        auto *note = new QLabel(
            now.source == PortSource::CommandLine
                ? tr("For this run Com%1 is %2, as the command line says; the choice made "
                     "here applies when the program is started without --com%1.")
                      .arg(index + 1)
                      .arg(now.device)
                : tr("For this run Com%1 is %2, as ORVANE_COM%1 says; the choice made here "
                     "applies when that variable is not set.")
                      .arg(index + 1)
                      .arg(now.device),
            this);
        note->setWordWrap(true);
        layout->addWidget(note);
    }

    // The Com's own line settings: framing and flow control, and a rate of its own.
    const LineChoice line = map.lineChoice(index);
    auto *settings = new QGroupBox(tr("Line settings of Com%1").arg(index + 1), this);
    auto *form = new QFormLayout(settings);
    // Adding the row with a text label makes the field the label's buddy, so the letter marked
    // with & moves the focus to it.
    const auto addRow = [&](const QString &label, QWidget *field, const char *name) {
        field->setObjectName(QString::fromLatin1(name));
        form->addRow(label, field);
    };
    // An empty field means that this Com has no rate of its own and the rate list applies.
    Rate = new QLineEdit(line.rate ? QString::number(*line.rate) : QString(), settings);
    Rate->setPlaceholderText(tr("the rate list's"));
    // The validator restrains typing but lets unfinished numbers stand, and the OK button does not
    // ask it. That is why accept checks the rate again.
    Rate->setValidator(new QIntValidator(serial::kMinRate, serial::kMaxRate, Rate));
    addRow(tr("&Rate of its own (bits/s):"), Rate, "Rate");
    DataBits = new QComboBox(settings);
    for (int bits = 5; bits <= 8; ++bits)
        DataBits->addItem(QString::number(bits), bits);
    // The number is stored as the entry's data and looked up by it. A value outside 5 to 8 would
    // not be found and would leave the box with no entry selected.
    DataBits->setCurrentIndex(DataBits->findData(line.framing.dataBits));
    addRow(tr("&Data bits:"), DataBits, "DataBits");
    Parity = new QComboBox(settings);
    // The enum value travels as an int in the entry's data and framing casts it back, so neither
    // the order nor the wording of the entries matters. The flow control list works the same way.
    const std::pair<serial::Parity, QString> parities[] = {{serial::Parity::None, tr("none")},
                                                           {serial::Parity::Even, tr("even")},
                                                           {serial::Parity::Odd, tr("odd")},
                                                           {serial::Parity::Mark, tr("mark")},
                                                           {serial::Parity::Space, tr("space")}};
    for (const auto &[p, name] : parities)
        Parity->addItem(name, static_cast<int>(p));
    Parity->setCurrentIndex(Parity->findData(static_cast<int>(line.framing.parity)));
    addRow(tr("&Parity:"), Parity, "Parity");
    StopBits = new QComboBox(settings);
    StopBits->addItem(QStringLiteral("1"), 1);
    StopBits->addItem(QStringLiteral("2"), 2);
    StopBits->setCurrentIndex(StopBits->findData(line.framing.stopBits));
    addRow(tr("&Stop bits:"), StopBits, "StopBits");
    Flow = new QComboBox(settings);
    const std::pair<serial::Flow, QString> flows[] = {{serial::Flow::None, tr("none")},
                                                      {serial::Flow::RtsCts, tr("RTS/CTS")},
                                                      {serial::Flow::XonXoff, tr("XON/XOFF")}};
    for (const auto &[f, name] : flows)
        Flow->addItem(name, static_cast<int>(f));
    Flow->setCurrentIndex(Flow->findData(static_cast<int>(line.flow)));
    addRow(tr("&Flow control:"), Flow, "Flow");
    layout->addWidget(settings);

    auto *buttons = new QDialogButtonBox(
        QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::RestoreDefaults, this);
    buttons->button(QDialogButtonBox::RestoreDefaults)->setText(tr("&Automatic"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // This button has the reset role, which sends neither accepted nor rejected, so its click is
    // connected separately. The flag is set before accept runs, because accept asks device for the
    // choice.
    connect(buttons->button(QDialogButtonBox::RestoreDefaults), &QPushButton::clicked, this,
            [this] {
                m_automatic = true;
                accept();
            });
    layout->addWidget(buttons);
    resize(640, 480);
}

std::optional<int> PortDialog::rate() const
{
    return ParseRate(Rate->text());
}

serial::Framing PortDialog::framing() const
{
    serial::Framing f;
    // Each box carries its value as data, so what is read here does not depend on the translated
    // labels.
    f.dataBits = DataBits->currentData().toInt();
    f.parity = static_cast<serial::Parity>(Parity->currentData().toInt());
    f.stopBits = StopBits->currentData().toInt();
    return f;
}

serial::Flow PortDialog::flow() const
{
    return static_cast<serial::Flow>(Flow->currentData().toInt());
}

void PortDialog::accept()
{
    // An empty rate is valid and means none of its own, so only a text that does not parse is
    // refused. This comes before the question about the device, so that nothing is asked while the
    // rate still needs correcting.
    if (!Rate->text().trimmed().isEmpty() && !rate()) {
        vcl::ShowTrouble(this,
                         {tr("The rate must be a whole number from %1 to %2 bits per "
                             "second.")
                              .arg(serial::kMinRate)
                              .arg(serial::kMaxRate),
                          {},
                          vcl::TroubleIcon::Warning});
        Rate->setFocus();
        return;
    }
    const QString chosen = device();
    if (!chosen.isEmpty()) {
        // A doubtful device can still be kept if the user confirms it. An automatic choice or an
        // empty field skips the question, as there is no name to check.
        if (const QString problem = DeviceChoiceProblem(chosen); !problem.isEmpty()
            && !vcl::AskTrouble(this,
                                {tr("Keep %1 for Com%2 anyway?").arg(chosen).arg(m_index + 1),
                                 problem, vcl::TroubleIcon::Warning}))
            return; // the dialog stays, with what was typed
    }
    QDialog::accept();
}

QString PortDialog::device() const
{
    // Spaces around a typed path are dropped, so a field holding only spaces also counts as
    // automatic.
    return m_automatic ? QString() : Path->text().trimmed();
}

} // namespace ui
