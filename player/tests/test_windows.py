"""A stage window's page address: what the browser is sent to names the window, and no
other address names one (the server reads a load's window from its page's address)."""
import pytest

from player import settings, windows


@pytest.mark.parametrize("ident", [1, 7, 12345])
def test_a_windows_page_address_names_that_window_and_carries_no_key(ident):
    address = windows.page_address(ident)
    assert windows.page_window(address) == ident
    assert address.startswith(settings.ORIGIN + "/") and "key" not in address


@pytest.mark.parametrize("address", [
    "", "about:blank", f"{settings.ORIGIN}/", f"{settings.ORIGIN}/window", f"{settings.ORIGIN}/window?w=",
    f"{settings.ORIGIN}/window?w=x", f"{settings.ORIGIN}/window?w=-1", f"{settings.ORIGIN}/window/?w=1",
    f"{settings.ORIGIN}/event?w=1", f"{settings.ORIGIN}:8080/window?w=1", "http://127.0.0.1/window?w=1",
    "https://stagemenu.localhost/window?w=1", "http://attacker.example/window?w=1",
])
def test_no_other_address_names_a_window(address):
    assert windows.page_window(address) is None


def test_the_registry_finds_a_window_by_its_pages_address_only():
    registry = windows.Registry()
    first, second = registry.new(spare=False), registry.new(spare=True)
    assert registry.for_page(windows.page_address(second.id)) is second
    assert registry.for_page(windows.page_address(first.id)) is first
    assert registry.for_page(windows.page_address(99)) is None and registry.for_page("about:blank") is None
