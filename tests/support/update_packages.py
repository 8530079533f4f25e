"""Update packages as the application leaves them for the updater: a folder
holding "Update.zip" and "update.ini". Shared by the scripts that make the
update tests' packages."""
import os
import zipfile

STAMP = (2024, 5, 6, 7, 8, 10)


def entry(zf, name, data):
    info = zipfile.ZipInfo(name, STAMP)
    info.compress_type = zipfile.ZIP_DEFLATED
    info.external_attr = 0x20  # FILE_ATTRIBUTE_ARCHIVE
    info.create_system = 0
    zf.writestr(info, data)


def write_package(folder, content, version_ini):
    """content: the bytes of "Update.zip", or a function that fills it (a
    ZipFile); version_ini: the text of "update.ini". The archive appears
    whole or not at all."""
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "Update.zip")
    tmp = path + ".tmp"
    if callable(content):
        with zipfile.ZipFile(tmp, "w") as zf:
            content(zf)
    else:
        with open(tmp, "wb") as f:
            f.write(content)
    os.replace(tmp, path)
    with open(os.path.join(folder, "update.ini"), "w", newline="") as f:
        f.write(version_ini)
