"""The stage page: what Ruffle may let a stage do, and what the page's template carries."""
import json
import re

from player import page


def test_ruffle_lets_a_stage_open_no_page_and_call_nothing_outside():
    config = page.ruffle_config()
    assert (config["allowNetworking"], config["openUrlMode"], config["allowScriptAccess"]) == ("all", "confirm", False)


def test_the_page_carries_its_setup_where_no_text_in_it_can_end_the_script():
    html = page.render(7, {"stage": {"title": "</script><script>alert(1)</script>"}}).decode()
    assert "</script><script>alert(1)" not in html
    setup = html.split('<script id="setup" type="application/json">', 1)[1].split("</script>", 1)[0]
    assert json.loads(setup)["stage"]["title"] == "</script><script>alert(1)</script>" and json.loads(setup)["window"] == 7


def test_the_page_loads_its_style_then_its_scripts_in_their_order_then_ruffle_and_leaves_no_blank():
    html = page.render(2, {}).decode()
    named = re.findall(r'(?:src|href)="(/[^"]+)"', html)
    assert named == [f"/{name}" for name in page.STYLES + page.SCRIPTS] + [f"/ruffle/{page.ruffle_version()}/ruffle.js"]
    assert "{{" not in html and html.index('id="setup"') < html.index('src="/canvas.js"')
