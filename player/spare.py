"""The spare window: one made ready in advance (off the desktop, Ruffle started on a blank
movie), so that a launch has only to load its stage; claimed by a launch once it is ready,
closed when it is of no use, and made again from a window the service drives."""
from . import browser, cdp, settings
from .lifetime import Lifetime
from .log import log
from .session import Session
from .windows import Registry, Window


class Spares:
    def __init__(self, session: Session, registry: Registry, site, life: Lifetime):
        self.session, self.registry, self.site, self.life = session, registry, site, life

    def ensure(self):
        """A window ready for the next launch, once a browser runs."""
        if self.session.driver is None:
            return
        try:
            self.prepare()
        except (browser.StartFailed, cdp.Closed, RuntimeError) as e:
            log.info(f"no spare window: {e}")

    def prepare(self, keeper: int | None = None):
        """A window ready for the next launch, starting the browser for it if need be; the
        service stays while keeper lives."""
        self.life.keep_while(keeper)
        with self.registry.lock:
            if self.registry.spare():
                return
            spare = self.registry.new(spare=True)
        self.site.pages[spare.id] = {}
        log.info(f"window {spare.id}: opened for the next stage")
        self.session.open_window(spare)

    def collect_blank(self, window: Window):
        """A spare window's page, once ready, has let go of the blank movie that started its
        Ruffle: that memory is given back now."""
        if window.attached.wait(settings.WINDOW_ATTACH) and self.session.driver is not None:
            self.session.driver.collect([window], pressure=False)

    def await_ready(self):
        """Until the spare window, if there is one, has its Ruffle up (or has failed to), left
        unclaimed: a launch whose launcher goes meanwhile leaves it as it was."""
        spare = self.registry.spare()
        if spare:
            spare.ready.wait(settings.SPARE_READY) and spare.attached.wait(settings.WINDOW_ATTACH)

    def claim(self) -> Window | None:
        """The spare window, claimed, once its Ruffle is up; a spare that does not get ready
        in time is closed, and the launch gets a window of its own."""
        spare = self.registry.claim_spare()
        # A spare window still starting Ruffle is still the quickest way: a new window would
        # start Ruffle from the beginning, in the same renderer.
        if spare and not (spare.ready.wait(settings.SPARE_READY) and spare.attached.wait(settings.WINDOW_ATTACH)
                          and not spare.failed and not spare.closed):
            log.info(f"window {spare.id}: the spare window did not get ready; a new one is opened")
            if self.session.driver is not None:
                self.session.driver.close(spare)
            self.session.closed(spare)
            return None
        return spare

    def drop(self, window: Window):
        """Closes a spare window that is of no use. Where it had the keyboard (a new window
        takes it) the display's focus goes nowhere, and with no window manager Wine then
        raises StageMenu over the stages: the newest stage gets it back."""
        self.session.driver.close(window)
        self.session.closed(window)
        try:
            self.session.driver.refocus()
        except (cdp.Closed, RuntimeError) as e:
            log.info(f"no stage window to give the keyboard back to: {e}")
