#!/usr/bin/python3
"""The service's sign-in page in a real browser (headless Chromium through Selenium): the right
password sends the browser on to the application's URL scheme with a code the token endpoint
redeems; a wrong password and an unknown account read alike; a form posted from another origin
is refused; the page's own style sheet is allowed by its Content-Security-Policy, in light and in
dark mode.

    SignInPageBrowserTest.py <inkslate-sync-server executable>
"""
import base64
import hashlib
import http.server
import json
import os
import re
import secrets
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import urllib.request

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

CLIENT_ID = "org.inkslate.sync"
REDIRECT = "sync.inkslate.org:/oauth2redirect"
PASSWORD = "correct horse battery"
FAILURE = "The account name or the password is not right."

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAILED: " + message, flush=True)


def start_service(executable, folder):
    flags = ["--port", "0", "--data-folder", folder]
    subprocess.run([executable, "account", "add", "alice", *flags], input=PASSWORD + "\n", text=True, check=True,
                   stdout=subprocess.DEVNULL)
    log = open(os.path.join(folder, "service.log"), "w+")
    process = subprocess.Popen([executable, *flags], stdout=log, stderr=subprocess.STDOUT)
    deadline = time.time() + 30
    while time.time() < deadline:
        log.seek(0)
        found = re.search(r"clients use (http://127\.0\.0\.1:\d+/)", log.read())
        if found:
            return process, found.group(1)
        if process.poll() is not None:
            break
        time.sleep(0.1)
    process.kill()
    log.seek(0)
    sys.exit("the service did not start:\n" + log.read())


def attempt():
    verifier = secrets.token_urlsafe(32)
    challenge = base64.urlsafe_b64encode(hashlib.sha256(verifier.encode()).digest()).rstrip(b"=").decode()
    state, nonce = secrets.token_urlsafe(16), secrets.token_urlsafe(16)
    query = urllib.parse.urlencode({
        "client_id": CLIENT_ID, "redirect_uri": REDIRECT, "response_type": "code", "scope": "openid email profile",
        "code_challenge": challenge, "code_challenge_method": "S256", "state": state, "nonce": nonce,
        "prompt": "select_account"})
    return {"verifier": verifier, "state": state, "nonce": nonce, "query": query}


def browser(folder):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                     "--user-data-dir=" + os.path.join(folder, "chromium")):
        options.add_argument(argument)
    options.set_capability("goog:loggingPrefs", {"performance": "ALL", "browser": "ALL"})
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


def navigations(driver):
    """Every address the browser was sent to since the last call, redirects included."""
    urls = []
    for entry in driver.get_log("performance"):
        message = json.loads(entry["message"])["message"]
        if message.get("method") == "Network.requestWillBeSent":
            urls.append(message["params"]["request"]["url"])
            redirect = message["params"].get("redirectResponse")
            if redirect:
                headers = {name.lower(): value for name, value in redirect.get("headers", {}).items()}
                if "location" in headers:
                    urls.append(headers["location"])
    return urls


def to_application(urls):
    return [url for url in urls if url.startswith(REDIRECT)]


def wait_for(predicate, seconds=15):
    deadline = time.time() + seconds
    while time.time() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.1)
    return predicate()


def sign_in(driver, base, name, password):
    """Opens the page for a new attempt and signs in from the keyboard; answers the attempt."""
    current = attempt()
    driver.get(base + "oauth2/authorize?" + current["query"])
    navigations(driver)
    check(driver.switch_to.active_element.get_attribute("id") == "username", "the name field has no focus")
    driver.switch_to.active_element.send_keys(name, Keys.TAB)
    check(driver.switch_to.active_element.get_attribute("id") == "password", "Tab does not lead to the password")
    driver.switch_to.active_element.send_keys(password, Keys.ENTER)
    return current


def redeem(base, code, current):
    form = urllib.parse.urlencode({"grant_type": "authorization_code", "code": code, "client_id": CLIENT_ID,
                                   "redirect_uri": REDIRECT, "code_verifier": current["verifier"]}).encode()
    request = urllib.request.Request(base + "oauth2/token", data=form,
                                     headers={"Content-Type": "application/x-www-form-urlencoded"})
    with urllib.request.urlopen(request, timeout=10) as answer:
        return json.load(answer)


def failure_text(driver):
    found = driver.find_elements(By.CSS_SELECTOR, "[role=alert]")
    return found[0].text if found else ""


def main():
    executable = sys.argv[1]
    for needed in ("/usr/bin/chromium", "/usr/bin/chromedriver"):
        if not os.path.exists(needed):
            sys.exit(needed + " is missing: run scripts/install-deps.sh")
    folder = tempfile.mkdtemp(prefix="inkslate-browser-")
    service, base = start_service(executable, folder)
    attacker = None
    driver = None
    try:
        driver = browser(folder)
        driver.set_page_load_timeout(20)

        # A wrong password and an unknown account read alike; the name stays, the password not.
        texts = []
        for name, password in (("alice", "wrong horse battery"), ("mallory", PASSWORD)):
            sign_in(driver, base, name, password)
            wait_for(lambda: failure_text(driver))
            texts.append(failure_text(driver))
            check(not to_application(navigations(driver)), "a failed sign-in sent the browser to the application")
            check(driver.find_element(By.ID, "username").get_attribute("value") == name, "the name was not kept")
            check(driver.find_element(By.ID, "password").get_attribute("value") == "", "the password was kept")
            check(driver.switch_to.active_element.get_attribute("id") == "password",
                  "after a failure the password field has no focus")
        check(texts == [FAILURE, FAILURE], "failures read: %s" % texts)

        # The page's style sheet applies under its policy, light and dark, and nothing is refused.
        light = driver.execute_script("return getComputedStyle(document.body).backgroundColor")
        driver.execute_cdp_cmd("Emulation.setEmulatedMedia",
                               {"features": [{"name": "prefers-color-scheme", "value": "dark"}]})
        dark = driver.execute_script("return getComputedStyle(document.body).backgroundColor")
        check(light == "rgb(245, 245, 247)" and dark == "rgb(28, 28, 30)", "backgrounds: %s, %s" % (light, dark))
        refused = [entry["message"] for entry in driver.get_log("browser") if "Content Security Policy" in
                   entry["message"]]
        check(not refused, "the page's policy refused: %s" % refused)

        # A form posted from a page of another origin, with a form token lifted from the real
        # page and the browser's own cookie, is refused.
        current = attempt()
        driver.get(base + "oauth2/authorize?" + current["query"])
        fields = {element.get_attribute("name"): element.get_attribute("value")
                  for element in driver.find_elements(By.CSS_SELECTOR, "input[type=hidden]")}
        fields.update(username="alice", password=PASSWORD)
        inputs = "".join('<input type="hidden" name="%s" value="%s">' % (name, value) for name, value in fields.items())
        evil = ('<!DOCTYPE html><form method="post" action="%soauth2/authorize">%s'
                '<button id="go" type="submit">Go</button></form>' % (base, inputs)).encode()

        class Page(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.end_headers()
                self.wfile.write(evil)

            def log_message(self, *arguments):
                pass

        attacker = http.server.HTTPServer(("127.0.0.1", 0), Page)
        threading.Thread(target=attacker.serve_forever, daemon=True).start()
        driver.get("http://127.0.0.1:%d/" % attacker.server_address[1])
        navigations(driver)
        driver.find_element(By.ID, "go").click()
        wait_for(lambda: "Sign-in refused" in driver.page_source)
        check("Sign-in refused" in driver.page_source, "a form from another origin was not refused")
        check(not to_application(navigations(driver)), "a form from another origin sent the browser on")

        # The page may not be framed.
        frame = ('<!DOCTYPE html><iframe id="f" src="%soauth2/authorize?%s"></iframe>' % (base, current["query"]))
        driver.get("data:text/html;base64," + base64.b64encode(frame.encode()).decode())
        time.sleep(1)
        driver.switch_to.frame(driver.find_element(By.ID, "f"))
        check(not driver.find_elements(By.ID, "username"), "the page shows inside another page's frame")
        driver.switch_to.default_content()
        # The right password: the browser is sent to the application's scheme with a code. Last,
        # as the browser then waits on asking whether to open the application.
        current = sign_in(driver, base, "alice", PASSWORD)
        sent = wait_for(lambda: to_application(navigations(driver)))
        check(len(sent) >= 1, "the right password did not send the browser to the application")
        if sent:
            query = urllib.parse.parse_qs(urllib.parse.urlsplit(sent[0]).query)
            check(query.get("state") == [current["state"]], "the state did not come back")
            tokens = redeem(base, query["code"][0], current)
            claims = json.loads(base64.urlsafe_b64decode(tokens["id_token"].split(".")[1] + "=="))
            check(claims["iss"] + "/" == base and claims["aud"] == CLIENT_ID and claims["nonce"] == current["nonce"],
                  "the ID token's claims: %s" % claims)

    finally:
        if driver:
            driver.quit()
        if attacker:
            attacker.shutdown()
        service.terminate()
        service.wait(timeout=30)
        shutil.rmtree(folder, ignore_errors=True)
    if failures:
        sys.exit("%d checks failed" % len(failures))
    print("sign-in page: right, wrong and unknown sign-ins, a foreign form and a frame behave in Chromium")


if __name__ == "__main__":
    main()
