"""The stage player: what Wine's shell starts for a ".swf" on Linux. A launcher hands each
stage to one player service per user, which plays every stage window in one Chromium through
Ruffle, served on loopback. Run as `python3 -m player` (scripts/swf-player).

    cli        the command line: play a stage, prepare in advance, run the service
    launcher   hands a stage to the service (starting it), lives as long as its window
    protocol   the launcher ⇄ service messages; whether a Unix socket answers
    settings   folders, time limits, the browser's account: every setting in one place
    log        the player's log (player.log in the XDG state folder)
    paths      a Windows path → the file in the Wine prefix, matched as Windows matches it
    swf        reading a movie: whole or damaged, the device fonts it names
    stage      checking a stage before it plays: what its window is to show
    fonts      the Japanese device fonts, served under the names movies use
    server     the loopback web server: the page, Ruffle, fonts, the files each stage may load
    page       the page's template, its security policy and Ruffle's options
    browser    Chromium: its flags, environment, process and DevTools pipe (cdp)
    driver     stage windows in the running browser: open, attach, place, focus, close;
               what their pages report (a DevTools binding)
    windows    the registry of stage windows and the spare one; a window's page address
    desktop    the spare window kept off the desktop (withdrawn) until a stage takes it
    launches   a launch or a request to prepare, from its request to its window's end
    lifetime   when the service is no longer needed
    procs      what the player reads of /proc: processes' state, parents, times; its personality
    service    wires the parts and runs them
    failures   what a stage window says when a stage cannot play; notice shows it
               without a browser
"""
