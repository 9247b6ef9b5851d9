"""The stage player: one background service (hub) that owns one Chromium and one loopback web
server, and a small launcher (scripts/swf-player) that Wine's shell starts for each stage and
that hands the stage to the service."""
