"""What a window's page tells the service (page.js tell(), over the DevTools pipe): its page
drawn or ready, a failure, a close, a movie's fscommand, a refused request, a save, a shortcut
stopped; and a page's process that ended under it."""
import base64
import binascii
import json
import threading

from . import cdp, failures, projector, saves
from .log import log, readable
from .session import Session
from .spare import Spares
from .windows import Registry, Window


class Reports:
    def __init__(self, session: Session, registry: Registry, site, spares: Spares):
        self.session, self.registry, self.site, self.spares = session, registry, site, spares

    def handle(self, ident: int, what: str, detail: str):
        """What a window's page tells the service."""
        window = self.registry.get(ident)
        if window is None:
            return
        if what == "drawn":
            window.drawn.set()
        elif what == "ready":
            log.info(f"window {ident}: ready for the next stage")
            window.ready.set()
            threading.Thread(target=self.spares.collect_blank, args=(window,), daemon=True).start()
        elif what == "failed":
            log.info(f"window {ident}: failed: {detail}")
            self.window_failed(window)
        elif what == "close":
            self.session.driver.close(window)
        elif what == "fscommand":
            self.fscommand(window, detail.strip().lower())
        elif what == "escape" and window.projector.fullscreen:
            self.leave_full_screen(window)
        elif what == "refused":
            log.info(f"window {ident}: refused what the stage asked for: {readable(detail)}")
        elif what == "save":
            self.save(window, detail)
        elif what == "carry":
            self.carry(detail)
        elif what == "stopped":
            log.info(f"window {ident}: stopped the browser's own {readable(detail)}")
        elif what == "drawing":
            log.info(f"window {ident}: the stage is drawn {readable(detail)}")
        elif what == "playing":
            self.spares.ensure()

    def fscommand(self, window: Window, command: str):
        """A movie's fscommand, answered as the projector answered it (projector.py)."""
        answer = projector.answer(command, window.commands.get(command, []), window.projector)
        if answer.said:
            log.info(f"window {window.id}: {answer.said}")
        if answer.do == "close":
            self.session.driver.close(window)
        elif answer.do:
            self.set_projector(window, answer.do == "fullscreen")

    def leave_full_screen(self, window: Window):
        """Escape, in full screen, from a movie that did not take every key."""
        window.projector.fullscreen = False
        if said := window.projector.once("Escape pressed: the window leaves full screen"):
            log.info(f"window {window.id}: {said}")
        self.set_projector(window, True)

    def set_projector(self, window: Window, screen: bool):
        """The window (with `screen`, its full screen too) and its page as the movie's
        fscommands have set them."""
        if screen:
            title = self.site.pages.get(window.id, {}).get("stage", {}).get("title", "")
            self.session.driver.fullscreen(window, title, window.projector.fullscreen)
        told = {k: getattr(window.projector, k) for k in ("fullscreen", "allowscale", "trapallkeys")}
        self.session.driver.evaluate(window, f"window.stageProjector?.({json.dumps(told)})")

    def save(self, window: Window, detail: str):
        """A change the stage made to one of its saved objects (its bytes in base64; none when
        it cleared it): on disk before the next, or said on the stage and in the log."""
        try:
            change = json.loads(detail)
            key, data = str(change["key"]), change["data"]
            if not window.path:
                raise saves.SaveRefused(f"a save from a window with no stage: {key}")
            if data is None:
                saves.remove(window.path, key)
            else:
                saves.write(window.path, key, base64.b64decode(data, validate=True))
            shown = self.site.pages.get(window.id, {}).get("stage")
            if shown is not None:  # a page reloaded gets the objects as they are now
                shown["saves"] = saves.for_stage(window.path)
        except saves.SaveRefused as e:
            log.info(f"window {window.id}: refused what the stage asked for: {readable(str(e))}")
        except (ValueError, KeyError, TypeError, binascii.Error) as e:
            log.info(f"window {window.id}: refused what the stage asked for: a save the page could not make ({e})")
        except saves.SaveFailed as e:
            log.info(f"window {window.id}: the stage's progress was not saved ({readable(key)}): {e}")
            if self.session.driver is not None:
                notice = failures.with_reason(failures.NOT_SAVED, str(e))
                self.session.driver.evaluate(window, f"window.stageNotice?.({json.dumps(notice)})")

    def carry(self, detail: str):
        """The saves the browser's own storage held, from before they were files: made files
        once (a page sends them while none have been)."""
        if saves.carried():
            return
        try:
            done = saves.carry(json.loads(detail))
        except (ValueError, TypeError, AttributeError) as e:
            log.info(f"the browser's saves could not be read: {e}")
        except saves.SaveFailed as e:
            log.info(f"the browser's saves were not made files yet: {e}")
        else:
            log.info(f"the browser's saves made files: {len(done)} ({', '.join(map(readable, done)) or 'none new'})")

    def window_failed(self, window: Window):
        """A page found that its window cannot play: a stage window says so and a spare one
        is of no use (a launch waiting for it goes on at once)."""
        with self.registry.lock:
            window.failed = True
            spare = window.spare
        window.ready.set()
        if spare:
            self.spares.drop(window)
        else:
            self.spares.ensure()

    def crashed(self, window: Window, why: str):
        """A window's page process ended under it (killed, out of memory, a fault): a stage
        window says so in place of the browser's own English page; a spare one is dropped."""
        log.info(f"window {window.id}: its page's process ended ({why})")
        if window.spare or not window.path:  # a spare one starts Ruffle anew (and stays one to open windows from)
            window.ready.clear()
            try:
                self.session.driver.reload(window)
            except (cdp.Closed, RuntimeError) as e:
                log.info(f"window {window.id}: could not start anew: {e}")
                self.spares.drop(window)
            return
        failure = failures.with_reason(failures.STOPPED, f"{window.path}: the browser's page process ended ({why})")
        self.site.pages[window.id] = {"failure": failure}
        try:
            self.session.driver.reload(window)
        except (cdp.Closed, RuntimeError) as e:
            log.info(f"window {window.id}: could not say it stopped: {e}")
