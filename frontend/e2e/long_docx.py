"""A Word document of many short paragraphs: python-docx's own package with a body written here,
as python-docx itself takes minutes for hundreds of thousands of paragraphs."""
import io
import zipfile

from docx import Document


def long_docx(path, texts):
    """Writes `path` with one paragraph per text (plain text without markup characters), in order."""
    buf = io.BytesIO()
    Document().save(buf)
    with zipfile.ZipFile(buf) as src, zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as dst:
        for item in src.infolist():
            data = src.read(item.filename)
            if item.filename == "word/document.xml":
                xml = data.decode()
                start, end = xml.index("<w:body>") + len("<w:body>"), xml.index("<w:sectPr")
                data = (xml[:start] + "".join(f"<w:p><w:r><w:t>{t}</w:t></w:r></w:p>" for t in texts) + xml[end:]).encode()
            dst.writestr(item, data)
