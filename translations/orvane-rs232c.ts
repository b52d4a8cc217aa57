<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1">
<context>
    <name>ByteList</name>
    <message>
        <source>The pause &apos;%1&apos; is not a whole number of at least 0.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&apos;%1&apos;, value %2 of the list, is not a whole number from 0 to 255.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>CommandLine</name>
    <message>
        <source>Show this help and exit.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Show the version and exit.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Show what Com1 to Com4 stand for and every serial port found, then exit.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Let Com1 stand for DEVICE.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Let Com2 stand for DEVICE.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Let Com3 stand for DEVICE.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Let Com4 stand for DEVICE.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unexpected argument &apos;%1&apos;.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>--com%1 needs a device, such as /dev/ttyUSB0.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>With --headless: single, single-receive, continuous, continuous-receive, or the mode&apos;s name in the window (default single).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>With --headless: the byte values, as typed in the window (default &quot;0&quot;).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>With --headless: milliseconds between cycles (default 100).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>With --headless, continuous modes: stop after N cycles.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>With --headless, continuous modes: stop after DURATION (such as 30s, 500ms, 2m, 1h).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Print one line per byte: time, direction, value, and for a reply its time since the byte was sent.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Print the trace and the summary as JSON lines.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>--%1 is for runs without a window: add --headless.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Clear the exclusive flag that a program which ended abruptly left on DEVICE (a pseudo-terminal whose maker still runs), then exit. Needs root; touches no line and nothing a running program holds.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>With --headless: a device instead of a port (a path, rfc2217://host:port or tcp://host:port).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sends byte values over an RS-232 serial line and shows the replies.
Com1 to Com4 stand for the serial ports found on this machine, unless a
--comN option, ORVANE_COMn in the environment or the configuration file
$XDG_CONFIG_HOME/orvane-rs232c/ports.conf (Com1=DEVICE) says otherwise, in
that order. Stable names such as /dev/serial/by-id/... are best.
A DEVICE may also be a serial port on another machine, behind a serial
device server: rfc2217://host:port (RFC 2217) or tcp://host:port (raw TCP).

Keys in the window: F5 or Ctrl+Return Start, Esc or F6 Stop, F7 DTR,
F8 RTS, Ctrl+L the byte list, Ctrl+1..Ctrl+4 pick a port, Ctrl+M / Ctrl+B
open the mode / rate list, F1 About. The man page has the rest.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The line rate in bits per second, any whole number from 50 to 4000000 (default: the Com&apos;s own rate, else 1200). With the window, a rate not in the list is added to it.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Data bits, parity and stop bits, such as 8N1 (the default), 7E1, 8E2 or 8M1 (parity N, E, O, M or S).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Flow control: none (the default), rts-cts or xon-xoff.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>--rate takes a whole number of bits per second from %1 to %2, not &apos;%3&apos;.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>--framing takes data bits 5 to 8, parity N, E, O, M or S and stop bits 1 or 2, such as 8N1 or 7E1, not &apos;%1&apos;.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>--flow takes none, rts-cts or xon-xoff, not &apos;%1&apos;.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>With --headless: send a BREAK of MS milliseconds (such as 250) before the first cycle.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>With --headless: before the first cycle, switch RTS or DTR for a width from 10ms to 10s and back, such as dtr:100ms.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>With --headless: instead of a run, switch RTS and DTR through their four states and report which input (CTS, DSR, DCD, RI) followed which, and how fast: 0 when every input followed as the wiring says within 100 ms, 1 when one did not.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>With --check-lines: loopback-plug (RTS to CTS, DTR to DSR and DCD; the default), dtr-dsr, or none (only report).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>With --headless: what each byte should get back: echo (the same byte), a list as long as --bytes, one value for every byte, or any (the default). A reply that differs exits 3.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>With --headless: send a pattern instead of --bytes: 0x55, counting (0 to 255), prbs7 or prbs15; with --expect echo the summary gives the bit error rate.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>With --pattern: how many bytes (default: one period).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>With --headless: write the per-byte trace (as --trace, or JSON lines with --json) into FILE, which is replaced.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>With --headless: the port, Com1 to Com4 (default Com1). Give several --port or --device options to run several lines side by side; every line opens before any runs, and when one cannot be opened none runs.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>unknown mode &apos;%1&apos;: use single, single-receive, continuous, continuous-receive, or the mode&apos;s name in the window.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>--cycles and --for are for the continuous modes.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>--cycles needs a whole number of at least 1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>--break takes a whole number of milliseconds from %1 to %2, not &apos;%3&apos;.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>--pulse takes rts: or dtr: and a width from 10ms to 10s, such as dtr:100ms, not &apos;%1&apos;.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>--pattern takes 0x55, counting, prbs7 or prbs15, not &apos;%1&apos;.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>--pattern sends its own bytes: leave --bytes out.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>--count takes a whole number from 1 to %1, not &apos;%2&apos;.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>--count is for --pattern.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>--log writes the trace into a file: give --trace or --log, not both.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>--expect takes echo, any, one value for every byte or a list of %1 values like --bytes, not &apos;%2&apos;.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>--expect judges replies, and the mode &apos;%1&apos; reads none: use single-receive or continuous-receive.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>--wiring is for --check-lines.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>--wiring takes loopback-plug, dtr-dsr or none, not &apos;%1&apos;.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>--for needs a duration such as 30s, 500ms, 2m or 1h, not &apos;%1&apos;.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>--port takes Com1 to Com4, not &apos;%1&apos;.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>With --headless: when the device is lost (unplugged, hung up, the connection dropped), stop (the default: port trouble, exit 2) or wait for the same device to come back and go on; wait=DURATION gives up after that long.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>--on-unplug wait= needs a duration such as 30s, 500ms, 2m or 1h, not &apos;%1&apos;.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>--on-unplug takes stop, wait or wait=DURATION, not &apos;%1&apos;.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>--on-unplug is for a run, not for --check-lines.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Run without a window, with the settings below, then print a summary and exit: 0 every reply came, 1 a reply was missing or damaged, 3 a reply was not as --expect says, 4 otherwise a pass but the line was lost and came back (--on-unplug wait), 2 the port could not be opened or stopped taking bytes, 64 bad options, 130 interrupted by Ctrl+C (128 + the signal&apos;s number).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>With --headless: ask the driver to hand received bytes over at once (an FTDI adapter&apos;s latency timer goes to 1 ms), for the run; put back at the end.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>--format takes hex, dec or ascii, not &apos;%1&apos;.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>--format shapes the trace: add --trace or --log.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>--format is for the text trace: a JSON line has the value and its hex already.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>With --headless and --trace or --log: write each value in hex (0x41), dec (65) or ascii (A; control characters by name, such as LF), as the window&apos;s exchanges show them; by default both decimal and hex.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Headless</name>
    <message>
        <source>orvane-rs232c: standard output cannot be written (%1); the run was ended.
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No port is open.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The device stopped taking bytes (disconnected?).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 cannot report its input lines (CTS, DSR, DCD, RI): a pseudo-terminal or a raw TCP line has none.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>orvane-rs232c: the log %1 cannot be written: %2
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>orvane-rs232c: the log %1 cannot be written (%2); the run was ended.
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>orvane-rs232c: no line ran: every line must open before any runs.
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 cannot send a BREAK (a pseudo-terminal or a raw TCP line has no line to hold): nothing was sent.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 has no modem lines: nothing was pulsed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>orvane-rs232c: %1 and %2 are the same device: give each line once.
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The device was lost and did not come back within %1 s.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The %1 driver cannot run %2 bits/s; it would clamp to %3 without a word.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Low latency is not allowed on this port; the run goes on without it.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This port&apos;s driver has no low latency setting; the run goes on without it.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Main</name>
    <message>
        <source>no device</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>command line</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>environment</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>configuration file</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>found on this machine</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No serial port found on this machine.
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Serial ports found on this machine:
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Configuration file: %1
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>orvane-rs232c: no graphical session here (DISPLAY is not set). Start it from a terminal of your desktop; --help and --list-ports work without one.
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>  skipped: %1
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>(system console, not usable)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>orvane-rs232c: a copy is already running on this display, and this desktop does not let it come forward (it offers no window activation): look for its window, which asks for attention.
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>orvane-rs232c: a copy is already running on this display, but it did not answer within a second; its window was not brought forward.
</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>PortMap</name>
    <message>
        <source>%1: no device stands behind it. Right-click to choose one.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1, serial number %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Given on the command line (--com%1).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Given in the environment (ORVANE_COM%1).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Chosen in %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Found on this machine; right-click to choose another.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>A raw TCP port on another machine: only bytes travel; the line rate, RTS and DTR do not reach the far port.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>A system console: not usable.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 is not a network line the tool understands: it needs a host and a port, as in rfc2217://host:port or tcp://host:port.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 does not exist (now).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 is not a terminal device.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the command line</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the environment</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 (Com%2)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the rate &apos;%1&apos; in %2 is not a whole number from %3 to %4</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the framing &apos;%1&apos; in %2 is not one such as 8N1 or 7E1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the flow control &apos;%1&apos; in %2 is not none, rts-cts or xon-xoff</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>A serial port on another machine (RFC 2217): the line rate, the framing, the flow control, RTS and DTR are set on the far port.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>PortText</name>
    <message>
        <source>(process %1)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>(%1, process %2)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 is in use by another program</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 is in use by another program %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No device stands behind this port.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No such device: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Permission denied for %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 is disconnected</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 is not a serial port</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 makes new pseudo-terminals; it is not a serial port itself</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 is a system console; the tool leaves it alone</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 is the terminal this program was started from</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 does not take the line settings</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1: no such host name</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1: the server refused the connection</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1: no answer within 3 s</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1: the server does not offer RFC 2217 (Com Port Control); tcp://... carries bytes only</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1: the exclusive flag was cleared.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 is not locked for exclusive use; nothing to clear.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 is held by a running program (process %2): its flag stays.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1: only root can clear the exclusive flag (sudo orvane-rs232c --clear-exclusive %1).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 is locked for exclusive use, but no program is seen holding it (a program that ended abruptly may have left it so).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Restarting the program that made this pseudo-terminal (%1, process %2) also frees it.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Not every lock file in %1 was read (there are too many): a program holding %2 under another name may have been missed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 is in use by another program %2, says the lock file %3; whether that program really uses the port cannot be seen from this user. If it does not, the lock file is stale and its owner or root may remove it.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 is not a network line the tool understands: it needs a host and a port, as in rfc2217://host:port or tcp://host:port</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1: the open was given up</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 is held by ModemManager (process %2), which probes serial adapters it takes for modems. Stop it (sudo systemctl stop ModemManager), or keep it off this adapter with a udev rule that sets ENV{ID_MM_DEVICE_IGNORE}=&quot;1&quot;.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 is held by brltty (process %2), the braille display service, which claims some USB serial adapters. Without a braille display: sudo apt remove brltty, or disable its udev rules.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>none</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>even</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>odd</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>mark</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>space</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>another</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>no flow control</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The server of %1 set %2 bits/s instead of %3</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The driver of %1 set %2 bits/s instead of %3</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 data bits</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 parity</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 stop bits</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The server of %1 does not take %2: it stays at %3</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 does not support %2: it stays at %3</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Permission denied for %1 (group %2): you are not in that group. Add yourself (sudo usermod -aG %2 &quot;$USER&quot;), then log out and in again.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Permission denied for %1 (group %2): you are in that group, but this login began before you were added. Log out and in again (or start the tool from &apos;newgrp %2&apos;).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Permission denied for %1 (group %2), though this login has that group: the device&apos;s own permissions keep the group out (ls -l %1).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 followed %2 in %3 ms</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 followed nothing (on throughout)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 followed nothing</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 never followed %2: the adapter may have no %1 line</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 followed %2, not %3: check the wiring</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 followed %2 only after %3 ms (more than 100 ms)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>it is not a regular file</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>it belongs to another user</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>it is a link</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>You may clear the flag: orvane-rs232c --clear-exclusive %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Root may clear the flag: sudo orvane-rs232c --clear-exclusive %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>RTS/CTS</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>XON/XOFF</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>an answer of code %1, which RFC 2217 does not have for it</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>SettingsFile</name>
    <message>
        <source>it is a link</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>it is not a regular file</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>it belongs to another user</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>it is larger than %1 KiB</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 was not read: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 was not read: no room for a private copy of it</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>There is no settings file to write to.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cannot write %1: no room for a private copy of it.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cannot write %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cannot make the folder of %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cannot write %1: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 was not written: its folder belongs to another user</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 was not written: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>it is not a folder</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>TForm1</name>
    <message>
        <source>It is impossible to open serial port.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>There is no received byte.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Incorrect input. The Interval between sendings should be unsigned integer value.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Incorrect input. The byte(s) values should be in a range 0 - 255.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Time between sendings, ms.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Transmitting byte(s)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Receiving byte(s)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>What to do</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Start</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Stop</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ComPort</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Com1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Com2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Com3</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Com4</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Baud Rate</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>RTS</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>DTR</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Byte values to send</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Received byte values</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Pause between cycles in milliseconds</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Serial port</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Line rate in bits per second</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ticked: the RTS line is off. Clear it to assert RTS.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ticked: the DTR line is off. Clear it to assert DTR.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Byte values from 0 to 255, such as 1 2 3 or $FF 0x10 (Ctrl+L)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>What to do (Ctrl+M)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Start (F5, Ctrl+Return)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Stop (Esc, F6)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ticked: RTS is off. Clear the box to assert RTS (F8).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ticked: DTR is off. Clear the box to assert DTR (F7).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>
(Ctrl+1 to Ctrl+4 pick a port)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Device for Com%1...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The choice could not be kept.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Transmitting byte(s):</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Receiving byte(s):</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Transmitting byte(s): </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Receiving byte(s): </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The device stopped taking bytes (disconnected?).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No port is open: pick a port that works.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reply times of this run: min %1 ms, median %2 ms, max %3 ms (%4 replies)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>orvane-rs232c: the trace cannot be written (%1); it stopped.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Clear the exclusive flag of %1 and open it?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No program is seen holding it; one that ended abruptly left it.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Single Transmit</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Single Transmit and Receive</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Continuous Transmit</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Continuous Transmit and Receive</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Replies damaged on the wire (parity or framing error, break): %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Line errors during the run: frame %1, parity %2, overrun %3, break %4, buffer overrun %5</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Line rate in bits per second: pick one, or type any from %1 to %2 and press Return (Ctrl+B)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> (the line runs at %1)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>More... (F9)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Show the panel of lines, checks and expected replies</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The input lines, a BREAK, a pulse, the check of the lines, the expected replies and the reply times (F9)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The expected replies are not understood.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Expect takes echo, any, one value for every byte or a list of %1 values like the byte list, not &apos;%2&apos;.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Com%1 was not opened: %2.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 × %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The panel&apos;s %1 of %2 bytes goes out instead of the byte list (&quot;Send&quot; in the panel, F9)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>It comes from %1; &quot;Device for Com%2...&quot; (a right click on the port list) changes what ports.conf says.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The line settings chosen for Com%1 were not kept.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The %1 driver cannot run %2 bits/s; it would clamp to %3 without a word.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>line errors: reported with input parity checking, which is on</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>low latency on for the run</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>low latency is not allowed on this port; the run goes on without it</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>this port&apos;s driver has no low latency setting; the run goes on without it</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>not reported by %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>not counted by %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>line errors: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Line errors: %1</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>TForm2</name>
    <message>
        <source>About Orvane_RS-232C</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Program icon</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>RS-232C Debugger. Version 2.0</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The author: the Orvane team</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Internet: orvane.example.org</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>E-mail: team@orvane.example.org</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ok</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Trouble</name>
    <message>
        <source>Trouble</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ui::ExchangesModel</name>
    <message>
        <source>as expected</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>not as expected</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>missing</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>damaged</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>lost with the line</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>waiting</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>not awaited</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>none</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>damaged: BREAK</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>damaged: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>lost</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>stopped</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>not as expected: %1 expected</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1, %2, %3</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Time</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sent</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reply</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reply ms</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Verdict</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ui::ExchangesView</name>
    <message>
        <source>Fo&amp;rmat:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Hex</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Decimal</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ASCII</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>How the exchanges show values</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Only problems</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Shows only the exchanges whose reply was not as expected, missing, damaged or lost</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>A value to find, written as in the byte list</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>value</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>F&amp;ind</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Selects the next exchange that sent or got the value</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cop&amp;y</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Copies the selected exchanges as text</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sa&amp;ve...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Writes the kept exchanges into a CSV file</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Exchanges</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The exchanges kept</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Nothing selected to copy</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>%n exchange(s) copied</source>
        <translation type="unfinished">
            <numerusform></numerusform>
        </translation>
    </message>
    <message>
        <source>Save exchanges</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>CSV files (*.csv)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No exchanges yet</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 exchanges</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 exchanges, %2 dropped: the newest %3 are kept</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>No problems among the %n kept exchange(s)</source>
        <translation type="unfinished">
            <numerusform></numerusform>
        </translation>
    </message>
    <message>
        <source>The exchanges could not be saved as %1: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>%n exchange(s) saved as %1</source>
        <translation type="unfinished">
            <numerusform></numerusform>
        </translation>
    </message>
    <message>
        <source>The exchanges could not be saved as %1: the disk took only part of them</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Type one value to find, as in the byte list (such as 65, $41 or 0x41)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 found in exchange %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No kept exchange sent or got %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>; %n shown as problems</source>
        <translation type="unfinished">
            <numerusform></numerusform>
        </translation>
    </message>
</context>
<context>
    <name>ui::LinesPanel</name>
    <message>
        <source>Lines, break and checks</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Inputs:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Break</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> ms</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Break length in milliseconds</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Pulse</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Line to pulse</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Pulse width in milliseconds</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Check lines...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>loopback plug</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>DTR to DSR only</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>no wiring, report only</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Wiring the check expects</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Result of the last break, pulse or check</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>BREAK of %1 ms sent</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>BREAK ended early</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Pulse ended early</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This port cannot report its input lines</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Check ended early</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Every input followed. </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>not available</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>on</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>off</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No port is open</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Working...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ended: the port closed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>E&amp;xpect:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>any</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Expected replies</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>What each byte should get back: echo, one value for every byte, a list as long as the byte list, or any</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Verdict of the last run</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reply times of the last run</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Save plot...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Save the plot of reply times as a PNG picture</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Save plot</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>PNG pictures (*.png)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The plot could not be saved as %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Log to file...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Append</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Append to the log file instead of replacing it</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No log</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The log file</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Se&amp;nd:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the byte list</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>pattern PRBS-7</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>pattern PRBS-15</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>What a cycle sends: the byte list or a pattern</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> bytes</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Bytes of the pattern in a cycle</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>pattern 0x55</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>pattern 0..255</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The byte list, or a pattern in its place: 0x55 (alternating bits), counting 0 to 255, PRBS-7 or PRBS-15</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This port cannot send a BREAK (a pseudo-terminal or a raw TCP line has no line to hold): nothing was sent</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 off for %2 ms, then on again</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 on for %2 ms, then off again</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This port has no modem lines: nothing was pulsed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 not available</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sends a BREAK of the length beside it</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Switches the chosen line the other way for the width beside it, then back</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Switches RTS and DTR through their four states and says which input followed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Writes the per-byte lines of the runs into a file, or stops doing so</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Where the plot was saved</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Saved as %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>not judged: this mode reads no replies</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>bit error rate not measured</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>bit error rate %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 of %2 as expected, %3</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>stopped: %1 sent, %2 replies</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>; %1 not as expected, %2 missing, %3 damaged</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the line was lost: %1 sent, %2 replies</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>pass: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>so far: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>nothing was sent</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 not as expected, %2 missing, %3 damaged; %4</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>; the first: value %1 in cycle %2, expected %3 (0x%4), received %5 (0x%6)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reply times: no replies</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reply times: min %1, median %2, p95 %3, p99 %4, max %5 ms (%6 replies)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Com%1 %2, %3; %4; %5; %6</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>no verdict</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 is not used for logs: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Log to file</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Trace lines (*.log *.txt);;JSON lines (*.jsonl);;All files (*)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The log %1 cannot be written: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 of %2 bytes</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the byte list %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Logging to %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Stop &amp;log</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Log written to %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Log %1 stopped: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Wait for the device to come back</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>A device lost during a run (unplugged, hung up, a dropped connection) is waited for and the run goes on once the same device is back; the gap is counted</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Gaps in the run</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>passed across 1 gap: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>passed across %1 gaps: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Waiting for %1 to come back — %2 s</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>gaps %1, without the line %2 s, bytes lost %3</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Low la&amp;tency during runs</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Asks the adapter&apos;s driver to hand replies over at once (an FTDI adapter&apos;s latency timer goes to 1 ms) while a run lasts; the setting goes back as it was after it</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The adapter behind the line</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>; they include up to %1 ms of the adapter&apos;s latency timer</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Adapter: not known</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Adapter: %1</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ui::PortDialog</name>
    <message>
        <source>Device for Com%1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Serial ports found on this machine:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Device</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Stable name</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Description</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Serial number</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>system console, not usable</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Device (a stable name from /dev/serial/by-id is best):</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>chosen automatically</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>For this run Com%1 is %2, as the command line says; the choice made here applies when the program is started without --com%1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>For this run Com%1 is %2, as ORVANE_COM%1 says; the choice made here applies when that variable is not set.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Automatic</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Keep %1 for Com%2 anyway?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Line settings of Com%1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the rate list&apos;s</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Rate of its own (bits/s):</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Data bits:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>none</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>even</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>odd</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>mark</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>space</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Parity:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Stop bits:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>RTS/CTS</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>XON/XOFF</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Flow control:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The rate must be a whole number from %1 to %2 bits per second.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Driver</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ui::ReplyPlot</name>
    <message>
        <source>Plot of reply times</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Histogram of the run&apos;s reply times up to the 4 s limit, and the last replies one after the other</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the last %1 replies</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>reply times (highest bar %1)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>reply times</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>4 s limit</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>× not as expected</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
