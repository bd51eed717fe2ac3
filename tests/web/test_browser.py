"""The panel in a real headless chromium, driven as a person would: it loads, the tree lists the
soft PLC's symbols, MAIN.COUNTER changes on screen, a trend of MAIN.SINE draws points, a write
shows its new value, a structure is unfolded, and the page says "server gone" when the soft PLC
stops. Saves a screenshot of the panel (OXWEB_SCREENSHOT). Chromium and chromedriver are found
on PATH, or from OXWEB_CHROMIUM and OXWEB_CHROMEDRIVER."""

import os
import shutil
import tempfile

import pytest
from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

WAIT_S = 30


def program(setting, name):
    path = os.environ.get(setting) or shutil.which(name)
    if not path:
        pytest.fail("%s not found: install Debian's chromium and chromium-driver, or set %s" % (name, setting))
    return path


@pytest.fixture(scope="module")
def browser():
    options = webdriver.ChromeOptions()
    profile = tempfile.mkdtemp(prefix="oxweb-chromium-")
    for argument in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update", "--disable-sync",
                     "--user-data-dir=" + profile, "--window-size=1400,1000"):
        options.add_argument(argument)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # chromium's sandbox does not run as root
    options.binary_location = program("OXWEB_CHROMIUM", "chromium")
    driver = webdriver.Chrome(service=Service(program("OXWEB_CHROMEDRIVER", "chromedriver")), options=options)
    yield driver
    driver.quit()
    shutil.rmtree(profile, ignore_errors=True)


def wait(driver, what, condition):
    return WebDriverWait(driver, WAIT_S).until(lambda d: condition(d), message="waiting for " + what)


def tree_item(driver, name):
    return driver.find_element(By.CSS_SELECTOR, '#tree li[data-name="%s"] > .node > .name' % name)


def row(driver, name):
    return driver.find_element(By.CSS_SELECTOR, '#values tr[data-name="%s"]' % name)


def value_text(driver, name):
    return row(driver, name).find_element(By.CSS_SELECTOR, "td.value").text


def test_the_panel_on_the_soft_plc(node, browser):
    web = node.web("--allow-write", "--write-pattern", "MAIN.MESSAGE")
    browser.get(web.url + "/")
    assert browser.title == "oxweb"
    wait(browser, "the tree", lambda d: d.find_elements(By.CSS_SELECTOR, '#tree li[data-name="MAIN.COUNTER"]'))
    listed = {e.get_attribute("data-name") for e in browser.find_elements(By.CSS_SELECTOR, "#tree li[data-name]")}
    assert {"MAIN.COUNTER", "MAIN.SINE", "MAIN.AXIS", "MAIN.MESSAGE", "BASE.REAL"} <= listed

    search = browser.find_element(By.ID, "search")
    search.send_keys("count")
    wait(browser, "the search", lambda d: len(d.find_elements(By.CSS_SELECTOR, "#tree li[data-name]")) == 2)
    tree_item(browser, "MAIN.COUNTER").click()
    search.clear()
    search.send_keys(" ")  # an input event: the whole tree again
    wait(browser, "a counter value", lambda d: value_text(d, "MAIN.COUNTER").isdigit())
    first = int(value_text(browser, "MAIN.COUNTER"))
    wait(browser, "the counter to change", lambda d: value_text(d, "MAIN.COUNTER").isdigit()
         and int(value_text(d, "MAIN.COUNTER")) > first)
    assert browser.find_element(By.ID, "state").text == "live"

    wait(browser, "the tree again", lambda d: d.find_elements(By.CSS_SELECTOR, '#tree li[data-name="MAIN.SINE"]'))
    for name in ("MAIN.SINE", "MAIN.AXIS", "MAIN.MESSAGE"):
        tree_item(browser, name).click()
    trend = wait(browser, "the trend box", lambda d: [b for b in d.find_elements(
        By.CSS_SELECTOR, 'input[data-path="MAIN.SINE"]') if b.is_displayed()])[0]
    trend.click()
    wait(browser, "points of the sine", lambda d: d.execute_script("return panel.points('MAIN.SINE')") >= 20)
    assert browser.find_elements(By.CSS_SELECTOR, "#chart canvas")
    assert "MAIN.SINE" in browser.find_element(By.ID, "trend-note").text

    leaves = wait(browser, "the axis unfolded", lambda d: [e.text for e in d.find_elements(
        By.CSS_SELECTOR, "#values tr.leaf td.name")])
    assert {".POS", ".VELO", ".LIMITS.LOW", ".LIMITS.HIGH"} <= set(leaves)

    # Writes: MAIN.MESSAGE has a field, MAIN.COUNTER (no pattern matches) none.
    assert not row(browser, "MAIN.COUNTER").find_elements(By.CSS_SELECTOR, "td.write input")
    field = row(browser, "MAIN.MESSAGE").find_element(By.CSS_SELECTOR, "td.write input")
    field.send_keys("hello from chromium")
    row(browser, "MAIN.MESSAGE").find_element(By.CSS_SELECTOR, "td.write button").click()
    wait(browser, "the new message", lambda d: value_text(d, "MAIN.MESSAGE") == "hello from chromium")
    assert "written" in row(browser, "MAIN.MESSAGE").find_element(By.CSS_SELECTOR, ".result").text

    browser.execute_script("window.scrollTo(0, 0)")
    screenshot = os.environ.get("OXWEB_SCREENSHOT") or os.path.join(node.folder, "oxweb-panel.png")
    assert browser.save_screenshot(screenshot)


def test_the_page_says_server_gone_when_the_plc_stops(node, browser):
    plc = node.soft_plc("--port", "852")
    web = node.web()
    browser.get(web.url + "/?target=852&names=MAIN.COUNTER")
    wait(browser, "a counter value", lambda d: value_text(d, "MAIN.COUNTER").isdigit())
    assert browser.find_element(By.ID, "target").get_attribute("value") == "852"
    plc.stop()
    wait(browser, "server gone", lambda d: d.find_element(By.ID, "state").text == "server gone")
    assert value_text(browser, "MAIN.COUNTER") == "—"  # no stale number
    node.soft_plc("--port", "852")
    wait(browser, "live again", lambda d: d.find_element(By.ID, "state").text == "live"
         and value_text(d, "MAIN.COUNTER").isdigit())


def test_the_page_asks_for_the_token_once(node, browser):
    web = node.web("--token-file", node.file("page-token", "page-token-1\n"))
    browser.get(web.url + "/?names=MAIN.COUNTER")
    token = wait(browser, "the login", lambda d: d.find_element(By.ID, "token") if d.find_element(
        By.ID, "login").is_displayed() else None)
    token.send_keys("wrong")
    browser.find_element(By.CSS_SELECTOR, "#login button").click()
    wait(browser, "the refusal", lambda d: "not this server's token" in d.find_element(By.ID, "login-error").text)
    token.send_keys("page-token-1")
    browser.find_element(By.CSS_SELECTOR, "#login button").click()
    wait(browser, "a counter value", lambda d: value_text(d, "MAIN.COUNTER").isdigit())
    assert not browser.find_element(By.ID, "login").is_displayed()
    cookie = browser.get_cookie("oxweb_session")
    assert cookie["httpOnly"] and cookie["sameSite"] == "Strict"
    assert "page-token-1" not in cookie["value"]
    browser.refresh()  # the cookie lets the page in from now on
    wait(browser, "a counter value", lambda d: value_text(d, "MAIN.COUNTER").isdigit())
    assert not browser.find_element(By.ID, "login").is_displayed()
