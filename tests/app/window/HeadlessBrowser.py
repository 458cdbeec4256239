#!/usr/bin/python3
"""The desktop's opener for the two-computer tests, installed first on the application's PATH
as `xdg-open`: a web address opens in headless Chromium (driven through Selenium), which signs
in on the page it is shown with the account in the file ACCOUNT beside this opener (a JSON
object with "name" and "password") and follows the page to the redirect on the application's
scheme; that address, as a desktop's browser does, goes back to `xdg-open`, which starts the
handler the application registered for the scheme. Each step is logged to "log" beside it,
never the password, the code or the redirect."""

import json
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(sys.argv[0]))
PATIENCE_SECONDS = 120


def log(message):
    with open(os.path.join(HERE, "log"), "a", encoding="utf-8") as out:
        out.write(time.strftime("%H:%M:%S ") + message + "\n")


def data_dirs():
    home = os.environ.get("XDG_DATA_HOME") or os.path.join(os.path.expanduser("~"), ".local/share")
    rest = os.environ.get("XDG_DATA_DIRS") or "/usr/local/share:/usr/share"
    return [home] + [d for d in rest.split(":") if d]


def exec_words(entry_path, address):
    """The command of a desktop entry's Exec key for one address (%u), as the desktop runs it."""
    exec_value = None
    in_entry = False
    with open(entry_path, encoding="utf-8") as entry:
        for line in entry:
            line = line.rstrip("\n")
            if line.startswith("["):
                in_entry = line == "[Desktop Entry]"
            elif in_entry and line.startswith("Exec="):
                exec_value = line[len("Exec="):]
    if exec_value is None:
        raise RuntimeError("no Exec key in " + entry_path)
    # The key's own escapes first, then the command line's quoting.
    unescaped = exec_value.replace("\\\\", "\x00").replace("\\s", " ").replace("\x00", "\\")
    words = []
    for word in shlex.split(unescaped):
        if word in ("%u", "%U", "%f", "%F"):
            words.append(address)
        elif word.startswith("%") and len(word) == 2 and word != "%%":
            continue
        else:
            words.append(word.replace("%%", "%"))
    return words


def claims(entry_path, mime_type):
    with open(entry_path, encoding="utf-8", errors="replace") as entry:
        for line in entry:
            if line.startswith("MimeType=") and mime_type in line.strip()[len("MimeType="):].split(";"):
                return True
    return False


def handler_entry(scheme):
    """The desktop entry that handles the scheme: the default xdg-mime names, else the first
    entry of the applications folders that claims it."""
    mime_type = "x-scheme-handler/" + scheme
    try:
        answer = subprocess.run(["xdg-mime", "query", "default", mime_type],
                                capture_output=True, text=True, timeout=60)
        name = answer.stdout.strip()
    except (OSError, subprocess.SubprocessError):
        name = ""
    for folder in data_dirs():
        applications = os.path.join(folder, "applications")
        if name and os.path.isfile(os.path.join(applications, name)):
            return os.path.join(applications, name)
    for folder in data_dirs():
        applications = os.path.join(folder, "applications")
        if not os.path.isdir(applications):
            continue
        for entry in sorted(os.listdir(applications)):
            path = os.path.join(applications, entry)
            if entry.endswith(".desktop") and os.path.isfile(path) and claims(path, mime_type):
                return path
    raise RuntimeError("no handler for the scheme " + scheme)


def hand_to_scheme_handler(address):
    """What xdg-open does with an address on an application's scheme: starts its handler."""
    entry = handler_entry(address.split(":", 1)[0])
    log("handing the redirect to " + os.path.basename(entry))
    handed = subprocess.run(exec_words(entry, address), timeout=PATIENCE_SECONDS,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    log("the handler ended with " + str(handed.returncode))
    return handed.returncode


def strings_in(value):
    if isinstance(value, str):
        yield value
    elif isinstance(value, dict):
        for item in value.values():
            yield from strings_in(item)
    elif isinstance(value, list):
        for item in value:
            yield from strings_in(item)


def redirect_seen(driver, prefix):
    """The first address on the redirect URI the browser was sent to, from its network log:
    Chromium does not navigate to a scheme it has no handler for, but the answer that sends it
    there (a Location header, or the page's own address for it) is in the log."""
    for entry in driver.get_log("performance"):
        try:
            message = json.loads(entry["message"])
        except (KeyError, ValueError):
            continue
        for text in strings_in(message):
            if text.startswith(prefix):
                return text
    return None


def sign_in(address):
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys

    with open(os.path.join(HERE, "ACCOUNT"), encoding="utf-8") as account_file:
        account = json.load(account_file)
    redirect_uri = urllib.parse.parse_qs(urllib.parse.urlsplit(address).query).get("redirect_uri", [""])[0]
    if not redirect_uri:
        raise RuntimeError("the address carries no redirect_uri")

    profile = tempfile.mkdtemp(prefix="inkslate-browser-")
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    # A profile of its own, and passwords kept out of the desktop's keyring, which holds the
    # application's session.
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                     "--no-first-run", "--password-store=basic", "--user-data-dir=" + profile):
        options.add_argument(argument)
    options.set_capability("goog:loggingPrefs", {"performance": "ALL"})
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    try:
        driver.set_page_load_timeout(PATIENCE_SECONDS)
        log("opening the authorisation address")
        driver.get(address)
        password = driver.find_element(By.CSS_SELECTOR, "input[type=password]")
        name = None
        for candidate in driver.find_elements(By.CSS_SELECTOR, "input"):
            kind = (candidate.get_attribute("type") or "text").lower()
            if kind in ("text", "email") and candidate.is_displayed():
                name = candidate
                break
        if name is None:
            raise RuntimeError("the sign-in page has no field for the account name")
        name.send_keys(account["name"])
        password.send_keys(account["password"])
        log("signing in as " + account["name"])
        password.send_keys(Keys.ENTER)
        deadline = time.monotonic() + PATIENCE_SECONDS
        while time.monotonic() < deadline:
            redirect = redirect_seen(driver, redirect_uri)
            if redirect:
                log("the page sent the browser to the application's scheme")
                return redirect
            time.sleep(0.2)
        raise RuntimeError("the page never sent the browser to " + redirect_uri.split(":", 1)[0] + ":")
    finally:
        driver.quit()
        shutil.rmtree(profile, ignore_errors=True)


def main():
    if len(sys.argv) != 2:
        log("usage: xdg-open ADDRESS")
        return 1
    address = sys.argv[1]
    scheme = urllib.parse.urlsplit(address).scheme.lower()
    try:
        if scheme in ("http", "https"):
            return hand_to_scheme_handler(sign_in(address))
        return hand_to_scheme_handler(address)
    except Exception as error:  # the test reads the log; the application sees only the exit status
        first_line = str(error).splitlines()[0] if str(error) else ""
        log("failed: " + type(error).__name__ + (": " + first_line if first_line else ""))
        return 1


if __name__ == "__main__":
    sys.exit(main())
